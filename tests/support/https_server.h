#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "http_server.h"
#include "temp_folder.h"

namespace rs::test {

// An HTTPS server on loopback whose certificate is self-signed, made for the
// test by openssl: a client that verifies it against the system's
// authorities refuses it, although the server completes every handshake.
class SelfSignedHttpsServer {
 public:
  SelfSignedHttpsServer() {
    const std::string cert = (m_folder / "cert.pem").string();
    const std::string key = (m_folder / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server->is_valid()) return;
    m_server = std::make_unique<LoopbackHttpServer>(std::move(server));
  }

  // Null when openssl could not make the certificate.
  LoopbackHttpServer* get() { return m_server.get(); }
  // "https://127.0.0.1:port"
  std::string BaseUrl() const {
    return "https://" + m_server->host() + ":" + std::to_string(m_server->port());
  }

 private:
  TempFolder m_folder;
  std::unique_ptr<LoopbackHttpServer> m_server;
};

}  // namespace rs::test
