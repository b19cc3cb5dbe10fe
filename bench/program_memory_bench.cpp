// The whole program, idle, with 10,000 sites beside the same program with
// none: each started at logon ("boot", so that the check cycle sits in its
// two-minute pause) on a store of its own, offscreen. Prints the resident
// memory of both and the difference per site; it should be at most 0.5 KiB.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_bench_support.h"

extern char** environ;

namespace {

constexpr int kSites = 10000;
constexpr double kAllowedKiBPerSite = 0.5;
// Long enough for the start-up, the first paint and the minimise step.
constexpr auto kSettle = std::chrono::seconds(6);

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Starts the program on a fresh store with `sites` sites; answers its
// resident memory once it has settled, or -1.
long IdleResidentKiB(int sites) {
  char folderTemplate[] = "/tmp/rs-memory-XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (!folder) return -1;
  const std::string home = folder;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  rs::bench::SeedProgramStore(sites);

  std::vector<char> program(RS_PROGRAM, RS_PROGRAM + sizeof RS_PROGRAM);
  char boot[] = "boot";
  char* argv[] = {program.data(), boot, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, RS_PROGRAM, nullptr, nullptr, argv, environ) != 0) return -1;
  std::this_thread::sleep_for(kSettle);
  long resident = ResidentKiB(pid);
  // The lowest of a few samples: the figure of the program at rest.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long again = ResidentKiB(pid);
    if (again > 0 && again < resident) resident = again;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(home);
  return resident;
}

}  // namespace

int main() {
  const long none = IdleResidentKiB(0);
  const long many = IdleResidentKiB(kSites);
  if (none <= 0 || many <= 0) {
    std::fprintf(stderr, "program_memory_bench: could not measure the program\n");
    return 1;
  }
  const double perSite = static_cast<double>(many - none) / kSites;
  std::printf(
      "idle program: %ld KiB with no sites, %ld KiB with %d sites: %.3f KiB per site (allowed %.1f)\n", none,
      many, kSites, perSite, kAllowedKiBPerSite);
  return perSite <= kAllowedKiBPerSite ? 0 : 1;
}
