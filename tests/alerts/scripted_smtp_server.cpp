#include "scripted_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace rs::test {
namespace {

constexpr int kSliceMs = 20;
// The longest any single wait of the server may take.
constexpr auto kWaitBound = std::chrono::seconds(10);

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<ServerScript> scripts) : m_scripts(std::move(scripts)) {}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) close(m_listenFd);
}

bool ScriptedSmtpServer::Start() {
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(m_listenFd, 4) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { Serve(); });
  return true;
}

std::vector<std::string> ScriptedSmtpServer::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::vector<std::string> ScriptedSmtpServer::Finish() {
  if (m_thread.joinable()) m_thread.join();
  return Received();
}

void ScriptedSmtpServer::Serve() {
  for (size_t index = 0; index < m_scripts.size(); ++index) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    int fd = -1;
    while (fd < 0 && !m_stop && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{m_listenFd, POLLIN, 0};
      if (poll(&entry, 1, kSliceMs) > 0) fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    {
      std::lock_guard lock(m_mutex);
      m_received.emplace_back();
    }
    Play(fd, m_scripts[index], index);
  }
}

bool ScriptedSmtpServer::ReadSome(int fd, size_t index, int waitMs) {
  pollfd entry{fd, POLLIN, 0};
  const int ready = poll(&entry, 1, waitMs);
  if (ready == 0) return true;
  if (ready < 0) return false;
  char buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  std::lock_guard lock(m_mutex);
  m_received[index].append(buffer, static_cast<size_t>(n));
  return true;
}

void ScriptedSmtpServer::Play(int fd, const ServerScript& script, size_t index) {
  size_t consumed = 0;  // the transcript up to here has been answered
  bool open = true;
  for (const ServerStep& step : script) {
    if (step.kind == ServerStep::Kind::HangUp) {
      close(fd);
      return;
    }
    if (step.kind == ServerStep::Kind::Say) {
      send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL);
      continue;
    }
    if (step.kind == ServerStep::Kind::Trickle) {
      // TCP_NODELAY, so that each byte leaves as a packet of its own.
      int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      for (const char c : step.text) {
        if (m_stop) break;
        send(fd, &c, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
      }
      continue;
    }
    if (step.kind == ServerStep::Kind::Pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
      continue;
    }
    const std::string token = step.kind == ServerStep::Kind::AwaitLine ? "\r\n" : "\r\n.\r\n";
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        const size_t found = m_received[index].find(token, consumed);
        if (found != std::string::npos) {
          consumed = found + token.size();
          break;
        }
      }
      if (!open || m_stop || std::chrono::steady_clock::now() >= deadline) break;
      open = ReadSome(fd, index, kSliceMs);
    }
  }
  // Silence from here on; keep what the client still sends.
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (open && !m_stop && std::chrono::steady_clock::now() < deadline) open = ReadSome(fd, index, kSliceMs);
  close(fd);
}

}  // namespace rs::test
