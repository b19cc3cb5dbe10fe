// `ridge-sentinel --import FILE` as a whole process on a store of its own
// (no copy running): a file of 400,000 addresses (about 12.7 MB) beside an
// empty one. Prints the file's size, the peak resident memory of both runs,
// the import's own part (the difference) and that part as a multiple of the
// file's size; it should be at most 3.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_bench_support.h"

extern char** environ;

namespace {

constexpr int kAddresses = 400'000;
constexpr double kAllowedMultiple = 3.0;

// The peak resident memory of one import of the file, in KiB; -1 when it
// failed.
long ImportPeakKiB(const std::string& file) {
  std::vector<char> program(RS_PROGRAM, RS_PROGRAM + sizeof RS_PROGRAM);
  char option[] = "--import";
  std::vector<char> name(file.begin(), file.end());
  name.push_back('\0');
  char* argv[] = {program.data(), option, name.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, RS_PROGRAM, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  char folderTemplate[] = "/tmp/rs-import-XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (!folder) return 1;
  const std::string home = folder;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  rs::bench::SeedProgramStore(0);

  const std::string empty = home + "/empty.txt";
  std::ofstream(empty).close();
  const std::string list = home + "/list.txt";
  {
    std::ofstream out(list);
    for (int i = 0; i < kAddresses; ++i) out << "https://127.0.0.1:1/watched/p" << i << ".html\n";
  }
  const double fileKiB = static_cast<double>(std::filesystem::file_size(list)) / 1024.0;
  const long baseKiB = ImportPeakKiB(empty);
  rs::bench::SeedProgramStore(0);
  const long importKiB = ImportPeakKiB(list);
  std::filesystem::remove_all(home);
  if (baseKiB < 0 || importKiB < 0) {
    std::fprintf(stderr, "an import failed\n");
    return 1;
  }
  const double multiple = static_cast<double>(importKiB - baseKiB) / fileKiB;
  std::printf("file of %d addresses: %.0f KiB\n", kAddresses, fileKiB);
  std::printf("peak resident memory: %ld KiB importing it, %ld KiB importing an empty file\n", importKiB,
              baseKiB);
  std::printf("the import's own part: %ld KiB, %.2f times the file (at most %.1f)\n", importKiB - baseKiB,
              multiple, kAllowedMultiple);
  return multiple <= kAllowedMultiple ? 0 : 2;
}
