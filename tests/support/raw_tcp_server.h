#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace rs::test {

// A TCP server on a loopback address whose handler writes whatever bytes it
// likes, for the faults an HTTP server library will not produce: silence, a
// stall half-way, a reset, an answer that is not HTTP. Connections are
// handled one after another on the server's thread; every wait is bounded
// and ends early when the server stops.
class RawTcpServer {
 public:
  using Handler = std::function<void(RawTcpServer& server, int fd)>;

  explicit RawTcpServer(Handler handler) : m_handler(std::move(handler)) {}
  ~RawTcpServer() { Stop(); }
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  bool Start(const std::string& host = "127.0.0.1", int port = 0) {
    m_host = host;
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return false;
    const int on = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 16) != 0) {
      close(m_listenFd);
      m_listenFd = -1;
      return false;
    }
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
    return true;
  }

  void Stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listenFd >= 0) close(m_listenFd);
    m_listenFd = -1;
  }

  int port() const { return m_port; }
  std::string BaseUrl() const { return "http://" + m_host + ":" + std::to_string(m_port); }
  int connections() const { return m_connections; }
  bool stopping() const { return m_stopping; }

  // Reads up to the blank line that ends a request's headers; empty when
  // none arrives within timeoutMs.
  std::string ReadRequest(int fd, int timeoutMs = 3000) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(fd, deadline)) return {};
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return {};
      request.append(buffer, static_cast<size_t>(got));
    }
    return request;
  }

  static bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // True when the peer closed the connection within timeoutMs.
  bool WaitForPeerClose(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (WaitReadable(fd, deadline)) {
      char buffer[4096];
      if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }

 private:
  // Waits in short steps so that a stop is noticed quickly.
  bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    while (!m_stopping) {
      pollfd entry{m_listenFd, POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0) continue;
      const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++m_connections;
      m_handler(*this, fd);
      close(fd);
    }
  }

  Handler m_handler;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::string m_host;
  int m_listenFd = -1;
  int m_port = 0;
};

// What a scripted server does after its answer.
enum class AfterAnswer { HangUp, Silence };

// Reads the request, sends the answer (possibly nothing), then hangs up at
// once or stays silent until the client gives up.
inline RawTcpServer::Handler AnswerThen(std::string answer, AfterAnswer after) {
  return [answer = std::move(answer), after](RawTcpServer& server, int fd) {
    server.ReadRequest(fd);
    RawTcpServer::SendAll(fd, answer);
    if (after == AfterAnswer::Silence) server.WaitForPeerClose(fd, 10000);
  };
}

// A loopback port on which nothing listens (bound, then released).
inline int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace rs::test
