#include "platform/shell_open.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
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

}  // namespace

bool OpenWithDesktop(const std::string& address) {
  static const char kHandler[] = "xdg-open";
  std::vector<char> handler(kHandler, kHandler + sizeof kHandler);
  std::vector<char> argument(address.begin(), address.end());
  argument.push_back('\0');
  char* argv[] = {handler.data(), argument.data(), nullptr};

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  pid_t pid = 0;
  const bool started =
      PrepareSignals(attr) && posix_spawnp(&pid, kHandler, nullptr, &attr, argv, environ) == 0;
  posix_spawnattr_destroy(&attr);
  if (!started) return false;

  // Reaped on a thread of its own so that the caller never waits for the
  // browser and no zombie is left behind.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace rs
