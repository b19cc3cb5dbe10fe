// CPU of the whole program at rest, shown beside hidden in the notification
// area, on Xvfb with Debian's trayer as the tray host. Each state is a run
// of its own on a fresh store: shown is a normal start; hidden is a start at
// logon ("boot"), which hides into the tray after twenty seconds. Prints the
// CPU per minute of both and their ratio; hidden should cost at most 1.2
// times shown.
//
// No sites, so that a normal start is at rest too (with sites it would be
// running its first check pass).
//
//   idle_cpu_bench [seconds measured per state, 60]
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "program_bench_support.h"

namespace {

using namespace std::chrono_literals;
using rs::test::ChildProcess;

constexpr double kAllowedRatio = 1.2;
// Past the start-up and the first paint of a normal start.
constexpr auto kShownSettle = 6s;
// Past the hide of a start at logon (20 s) and the icon's docking.
constexpr auto kHiddenSettle = 26s;

std::string Program(const char* name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    if (std::filesystem::exists(path)) return path.string();
  }
  return {};
}

// Output of a short command, or nothing on failure.
std::string Run(const std::vector<std::string>& words) {
  ChildProcess child;
  if (!child.Start(Program(words.front().c_str()), {words.begin() + 1, words.end()}, {})) return {};
  if (!child.Wait(10s) || !child.ExitedWith(0)) return {};
  return child.out();
}

// Nanoseconds on the CPU of each of the process's threads so far, by
// thread id (schedstat counts in nanoseconds, where /proc/PID/stat counts
// in 10 ms ticks).
std::map<std::string, long long> ThreadCpuNs(pid_t pid) {
  std::map<std::string, long long> threads;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long onCpu = 0;
    if (schedstat >> onCpu) threads[task.path().filename().string()] = onCpu;
  }
  return threads;
}

// The process's CPU over the window, in nanoseconds. Sampled often, so that
// a thread that ends within the window counts up to its last sample.
long long CpuNsOver(pid_t pid, std::chrono::seconds window) {
  std::map<std::string, std::pair<long long, long long>> threads;  // first and last sample
  for (const auto& [tid, ns] : ThreadCpuNs(pid)) threads[tid] = {ns, ns};
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    // A thread born in the window counts from zero.
    for (const auto& [tid, ns] : ThreadCpuNs(pid)) threads.try_emplace(tid, 0, 0).first->second.second = ns;
  }
  long long total = 0;
  for (const auto& [tid, samples] : threads) total += samples.second - samples.first;
  return total;
}

// Windows docked in trayer's panel (trayer keeps a 1x1 window of its own).
size_t DockedIcons() {
  size_t docked = 0;
  std::istringstream panels(Run({"xdotool", "search", "--name", "^panel$"}));
  for (std::string panel; panels >> panel;) {
    std::istringstream lines(Run({"xwininfo", "-children", "-id", panel}));
    for (std::string line; std::getline(lines, line);)
      if (line.find("     0x") == 0 && line.find(" 1x1+") == std::string::npos) ++docked;
  }
  return docked;
}

// Whether the main window is in sight: a viewable top-level window of the
// program's (the docked icon is viewable too, inside the panel).
bool WindowVisible(pid_t pid) {
  std::istringstream ids(Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
  for (std::string id; ids >> id;) {
    std::istringstream lines(Run({"xwininfo", "-tree", "-id", id}));
    for (std::string line; std::getline(lines, line);)
      if (line.find("Parent window id:") != std::string::npos &&
          line.find("(the root window)") != std::string::npos)
        return true;
  }
  return false;
}

// The program's CPU per minute in the given state, or a negative value
// when it did not reach that state.
double CpuMsPerMinute(const std::filesystem::path& home, bool hidden, std::chrono::seconds window) {
  std::filesystem::remove_all(home / "config");
  rs::bench::SeedProgramStore(0);
  ChildProcess program;
  std::vector<std::string> arguments;
  if (hidden) arguments.push_back("boot");
  if (!program.Start(RS_PROGRAM, arguments, {})) return -1;
  std::this_thread::sleep_for(hidden ? kHiddenSettle : kShownSettle);
  const bool visible = WindowVisible(program.pid());
  const size_t docked = DockedIcons();
  if (visible == hidden || docked != (hidden ? 1u : 0u)) {
    std::fprintf(stderr, "idle_cpu_bench: the program is not %s (window %s, %zu icons docked)\n%s\n",
                 hidden ? "hidden in the tray" : "shown", visible ? "visible" : "not visible", docked,
                 program.Describe().c_str());
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const long long used = CpuNsOver(program.pid(), window);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (program.Wait(0ms)) {
    std::fprintf(stderr, "idle_cpu_bench: the program ended while measured\n%s\n",
                 program.Describe().c_str());
    return -1;
  }
  program.Signal(SIGTERM);
  program.Wait(30s);
  return static_cast<double>(used) / 1e6 * 60.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 60);
  for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"}) {
    if (Program(tool).empty()) {
      std::fprintf(stderr, "idle_cpu_bench: %s is not installed (scripts/setup.sh installs it)\n", tool);
      return 1;
    }
  }
  char folderTemplate[] = "/tmp/rs-idle-cpu-XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (!folder) return 1;
  const std::filesystem::path home = folder;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  // Requests of the program (the advert) go to loopback where nothing
  // listens; no session bus, so that the tray is trayer's XEmbed one.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "127.0.0.0/8,localhost", 1);
  for (const char* name :
       {"HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY", "WAYLAND_DISPLAY"})
    unsetenv(name);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);

  int code = 1;
  {
    ChildProcess xvfb;
    if (!xvfb.Start(Program("Xvfb"),
                    {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-terminate"},
                    {}) ||
        !xvfb.WaitForOutput("\n", 20s)) {
      std::fprintf(stderr, "idle_cpu_bench: Xvfb did not start\n%s\n", xvfb.Describe().c_str());
    } else {
      setenv("DISPLAY", (":" + xvfb.out().substr(0, xvfb.out().find('\n'))).c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      ChildProcess trayer;
      trayer.Start(Program("trayer"),
                   {"--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"}, {});
      std::this_thread::sleep_for(2s);
      const double shown = CpuMsPerMinute(home, false, window);
      const double hidden = shown < 0 ? -1 : CpuMsPerMinute(home, true, window);
      if (shown > 0 && hidden >= 0) {
        const double ratio = hidden / shown;
        std::printf(
            "idle program, %lld s each: shown %.1f ms CPU a minute, hidden in the tray %.1f ms a "
            "minute: hidden/shown %.2f (allowed %.1f)\n",
            static_cast<long long>(window.count()), shown, hidden, ratio, kAllowedRatio);
        code = ratio <= kAllowedRatio ? 0 : 1;
      }
    }
  }
  std::filesystem::remove_all(home);
  return code;
}
