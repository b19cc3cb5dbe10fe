#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rs::test {

// A desktop program's environment with its own home under `home`, on the
// offscreen platform, and without the user's proxies: requests to loopback
// servers stay on loopback, and every other request (the program's own
// hosts, such as the maker's site of the advert) goes to a proxy address on
// loopback where nothing listens, so nothing leaves the machine.
inline std::map<std::string, std::optional<std::string>> OffscreenDesktopEnv(
    const std::filesystem::path& home) {
  std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()},
                                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                                           {"XDG_STATE_HOME", (home / "state").string()},
                                                           {"XDG_RUNTIME_DIR", home.string()},
                                                           {"QT_QPA_PLATFORM", "offscreen"}};
  for (const char* proxy :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env[proxy] = std::nullopt;
  env["http_proxy"] = env["https_proxy"] = "http://127.0.0.1:1";
  env["no_proxy"] = "127.0.0.0/8,localhost";
  for (const char* name : {"NO_PROXY", "no_proxy"}) env[name] = "127.0.0.0/8,localhost";
  return env;
}

// How soon a child asked to end must have ended, where the end must not
// wait for a lock, a transfer or a save: a few seconds, far above what it
// takes (the tests print that), and more in a sanitizer's build, which runs
// many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kPromptEnd{30};
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::chrono::seconds kPromptEnd{30};
#else
inline constexpr std::chrono::seconds kPromptEnd{4};
#endif
#else
inline constexpr std::chrono::seconds kPromptEnd{4};
#endif

// A program started by a test, with its output collected. Every wait is
// bounded; a child still running when the object goes is killed.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  // Variables to set (a value) or to remove (nothing) in the child.
  using EnvChanges = std::map<std::string, std::optional<std::string>>;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &m_status, 0);
    }
    for (int fd : {m_out, m_err})
      if (fd >= 0) close(fd);
  }

  bool Start(const std::string& program, const std::vector<std::string>& arguments, const EnvChanges& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) {
      if (value)
        variables[name] = *value;
      else
        variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    fcntl(m_out, F_SETFL, O_NONBLOCK);
    fcntl(m_err, F_SETFL, O_NONBLOCK);
    if (rc != 0) m_pid = -1;
    return rc == 0;
  }

  pid_t pid() const { return m_pid; }
  bool Signal(int signalNumber) { return m_pid > 0 && !m_exited && kill(m_pid, signalNumber) == 0; }

  // Waits for the end of the child; false when it is still running.
  bool Wait(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!m_exited) {
      Drain();
      const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
      if (done == m_pid) {
        m_exited = true;
        break;
      }
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Drain();
    return true;
  }

  // Sends the signal and waits for the end of the child: how long that
  // took, none when the signal could not be sent or the child did not end.
  std::optional<std::chrono::duration<double>> TimeToEnd(int signalNumber,
                                                         std::chrono::milliseconds timeout) {
    const auto signalled = Clock::now();
    if (!Signal(signalNumber) || !Wait(timeout)) return std::nullopt;
    return Clock::now() - signalled;
  }

  // Waits until the child's standard output holds the text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (true) {
      Drain();
      if (m_stdout.find(text) != std::string::npos) return true;
      if (m_exited || Clock::now() >= end) return false;
      if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_exited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Waits until the child catches the signal (its handler is installed).
  bool WaitForHandler(int signalNumber, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end && !m_exited) {
      std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        if (mask & (1ull << (signalNumber - 1))) return true;
      }
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool ExitedWith(int code) const { return m_exited && WIFEXITED(m_status) && WEXITSTATUS(m_status) == code; }
  // For failure messages.
  std::string Describe() const {
    std::ostringstream text;
    if (!m_exited)
      text << "still running";
    else if (WIFEXITED(m_status))
      text << "exit code " << WEXITSTATUS(m_status);
    else if (WIFSIGNALED(m_status))
      text << "killed by signal " << WTERMSIG(m_status);
    text << "\n--- stdout:\n" << m_stdout << "\n--- stderr:\n" << m_stderr;
    return text.str();
  }
  const std::string& out() const { return m_stdout; }
  const std::string& err() const { return m_stderr; }

 private:
  void Drain() {
    char buffer[4096];
    for (auto [fd, text] : {std::pair{m_out, &m_stdout}, std::pair{m_err, &m_stderr}}) {
      if (fd < 0) continue;
      ssize_t count;
      while ((count = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(count));
    }
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  int m_status = 0;
  bool m_exited = false;
  std::string m_stdout;
  std::string m_stderr;
};

}  // namespace rs::test
