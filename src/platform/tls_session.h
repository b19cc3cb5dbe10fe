#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

// OpenSSL's handles, without its headers.
struct ssl_ctx_st;
struct ssl_st;

namespace rs {

// TLS (OpenSSL) over a connected TcpSocket, with the socket's waits: the
// descriptor stays non-blocking and every wait runs the socket's pump. The
// server's certificate is verified against the system's trust store, or
// against the file that SSL_CERT_FILE names when it is set, and against the
// host (SNI for a name, then the name or IP address check). There is no way
// to skip the verification.
class TlsSession {
 public:
  explicit TlsSession(TcpSocket& socket);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The handshake for `host` (a name or an address, as connected to). False
  // with Error() saying why in words ("certificate has expired", "host name
  // mismatch").
  bool Start(const std::string& host, uint32_t timeoutMs);
  bool Send(std::string_view data, uint32_t timeoutMs);
  // As TcpSocket::Receive: the count, 0 once the peer has closed, -1 on an
  // error, a time-out or a cancel.
  long Receive(char* buffer, size_t size, uint32_t timeoutMs);
  // Ends the session (without waiting for the peer's answer).
  void Stop();

  bool Active() const { return m_ssl != nullptr; }
  const std::string& Error() const { return m_error; }

 private:
  // One step of OpenSSL that may want the socket to become readable or
  // writable first: -1 to give up, 0 to call again.
  int AwaitRetry(int result, int64_t deadlineMs);

  TcpSocket& m_socket;
  ::ssl_ctx_st* m_context = nullptr;
  ::ssl_st* m_ssl = nullptr;
  std::string m_error;
};

}  // namespace rs
