/*
 * Runs an httplib server on a background thread: Start binds on the caller's thread, so the port
 * is known before listening begins, and Stop ends and joins it.
 */
#include "http_server.h"

#include <chrono>

namespace rs::test {

LoopbackHttpServer::LoopbackHttpServer() : m_server(std::make_unique<httplib::Server>()) {}

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<httplib::Server> server)
    : m_server(std::move(server)) {}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

bool LoopbackHttpServer::Start(const std::string& host, int port) {
  m_host = host;
  if (port == 0) {
    m_port = m_server->bind_to_any_port(host);
    if (m_port <= 0) return false;
  } else {
    if (!m_server->bind_to_port(host, port)) return false;
    m_port = port;
  }
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // Polls for at least a second (500 sleeps of 2 ms) before giving up.
  for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return m_server->is_running();
}

void LoopbackHttpServer::Stop() {
  // Not joinable before a successful bind or after an earlier Stop, so the destructor may repeat
  // the call.
  if (m_thread.joinable()) {
    m_server->stop();
    m_thread.join();
  }
}

std::string LoopbackHttpServer::BaseUrl() const {
  return "http://" + m_host + ":" + std::to_string(m_port);
}

}  // namespace rs::test
