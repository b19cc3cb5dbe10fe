#include "platform/shell_open.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace rs {

namespace {

// The handler must not inherit the signal set-up of this program (a blocked
// SIGTERM or an ignored SIGPIPE would carry over into the browser).
bool PrepareSignals(posix_spawnattr_t& attr) {
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  return posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Starts xdg-open with the address; 0 when it could not be started.
pid_t StartHandler(const std::string& address) {
  // xdg-open takes any argument that begins with "-" for an option, "--"
  // included, so such an address cannot be handed over at all.
  if (!address.empty() && address.front() == '-') return 0;
  static const char kHandler[] = "xdg-open";
  std::vector<char> handler(kHandler, kHandler + sizeof kHandler);
  std::vector<char> argument(address.begin(), address.end());
  argument.push_back('\0');
  char* argv[] = {handler.data(), argument.data(), nullptr};

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return 0;
  pid_t pid = 0;
  const bool started =
      PrepareSignals(attr) && posix_spawnp(&pid, kHandler, nullptr, &attr, argv, environ) == 0;
  posix_spawnattr_destroy(&attr);
  return started ? pid : 0;
}

// Reaped on a thread of its own so that the caller never waits for the
// browser and no zombie is left behind.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

bool HasScheme(std::string_view address) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (address.empty() || !isAlpha(address.front())) return false;
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return true;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool OpenWithDesktop(const std::string& address) {
  const pid_t pid = StartHandler(address);
  if (pid == 0) return false;
  ReapLater(pid);
  return true;
}

bool OpenInDesktop(const std::string& address, int waitMs) {
  const pid_t pid = StartHandler(address);
  if (pid == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ReapLater(pid);
  return true;
}

}  // namespace rs
