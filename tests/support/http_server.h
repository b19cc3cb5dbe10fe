#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace rs::test {

// An HTTP server on a loopback address for the length of a test. Routes are
// set on server() before Start().
class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  // Serves through the given server, an httplib::SSLServer for one.
  explicit LoopbackHttpServer(std::unique_ptr<httplib::Server> server);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  httplib::Server& server() { return *m_server; }

  // Binds host:port (port 0: any free port) and serves on a thread of its
  // own. False when the address cannot be bound.
  bool Start(const std::string& host = "127.0.0.1", int port = 0);
  void Stop();

  int port() const { return m_port; }
  const std::string& host() const { return m_host; }
  // "http://host:port"
  std::string BaseUrl() const;

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::string m_host;
  int m_port = 0;
};

}  // namespace rs::test
