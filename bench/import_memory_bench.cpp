// `ridge-sentinel --import FILE` as a whole process on a store of its own
// (no copy running): files of 400,000 addresses (a plain list of about
// 16 MB, a bookmark file and YAML jobs) beside an empty one. Prints each
// file's size, the peak resident memory of the runs, the import's own part
// (the difference) and that part as a multiple of the file's size; it
// should be at most 3.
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
  // The same addresses as a plain list, a browser's bookmark file and
  // another monitor's YAML jobs.
  struct Kind {
    const char* name;
    std::string file;
    const char* head;
    const char* before;
    const char* after;
  };
  const Kind kinds[] = {
      {"plain list", home + "/list.txt", "", "", "\n"},
      {"bookmark file", home + "/bookmarks.html", "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n",
       "<DT><A HREF=\"", "\">Page</A>\n"},
      {"YAML jobs", home + "/jobs.yaml", "", "---\nurl: ", "\n"},
  };
  const long baseKiB = ImportPeakKiB(empty);
  if (baseKiB < 0) {
    std::fprintf(stderr, "an import failed\n");
    return 1;
  }
  std::printf("peak resident memory importing an empty file: %ld KiB\n", baseKiB);
  bool within = true;
  for (const Kind& kind : kinds) {
    {
      std::ofstream out(kind.file);
      out << kind.head;
      for (int i = 0; i < kAddresses; ++i)
        out << kind.before << "https://127.0.0.1:1/watched/p" << i << ".html" << kind.after;
    }
    const double fileKiB = static_cast<double>(std::filesystem::file_size(kind.file)) / 1024.0;
    rs::bench::SeedProgramStore(0);
    const long importKiB = ImportPeakKiB(kind.file);
    if (importKiB < 0) {
      std::fprintf(stderr, "the import of the %s failed\n", kind.name);
      return 1;
    }
    const double multiple = static_cast<double>(importKiB - baseKiB) / fileKiB;
    std::printf(
        "%s of %d addresses, %.0f KiB: peak %ld KiB, the import's own part %ld KiB, %.2f times the "
        "file (at most %.1f)\n",
        kind.name, kAddresses, fileKiB, importKiB, importKiB - baseKiB, multiple, kAllowedMultiple);
    within = within && multiple <= kAllowedMultiple;
  }
  std::filesystem::remove_all(home);
  return within ? 0 : 2;
}
