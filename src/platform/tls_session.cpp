/*
 * Runs a verified TLS client session on the descriptor of a socket that is already connected.
 * Start() builds the context, loads the trusted certificates, sets the name or address to check
 * and then drives the handshake. The handshake, Send() and Receive() share one pattern: call
 * OpenSSL, and when it cannot go on, let AwaitRetry() wait through the socket and repeat the call.
 * The session keeps the descriptor number it got in Start(), so a reopened socket needs a new
 * Start().
 */
#include "platform/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace rs {
namespace {

// Decides between the IP address check and the name check in Start(); 16 bytes hold the longer
// form, IPv6.
bool IsAddress(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The reason of the oldest error on OpenSSL's queue, which it then empties.
std::string QueuedError(const char* otherwise) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return otherwise;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : otherwise;
}

std::string VerifyReason(long result) {
  // OpenSSL's own words, but for the two that name the check in words a
  // user knows.
  if (result == X509_V_ERR_HOSTNAME_MISMATCH) return "host name mismatch";
  if (result == X509_V_ERR_IP_ADDRESS_MISMATCH) return "IP address mismatch";
  return X509_verify_cert_error_string(result);
}

}  // namespace

TlsSession::TlsSession(TcpSocket& socket) : m_socket(socket) {}

TlsSession::~TlsSession() {
  Stop();
}

// Leaves the descriptor open, since SSL_set_fd() does not hand over its ownership. Call this
// before the socket is closed: the close alert is written to the descriptor number given in
// Start().
void TlsSession::Stop() {
  if (m_ssl != nullptr) {
    // Best effort: the close alert goes out if the socket takes it at once.
    SSL_shutdown(m_ssl);
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  if (m_context != nullptr) SSL_CTX_free(m_context);
  m_context = nullptr;
  ERR_clear_error();
}

int TlsSession::AwaitRetry(int result, int64_t deadlineMs) {
  // Asked before anything else touches OpenSSL: the answer also depends on the thread's error
  // queue, where a leftover entry would turn a plain wait into an error.
  const int error = SSL_get_error(m_ssl, result);
  short events = 0;
  // OpenSSL picks the direction, not the caller: a write may have to wait for incoming bytes, and
  // a read for room to send.
  if (error == SSL_ERROR_WANT_READ) events = POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
  if (events == 0) return -1;
  ERR_clear_error();
  return m_socket.WaitFor(events, deadlineMs) == TcpSocket::WaitResult::Ready ? 0 : -1;
}

bool TlsSession::Start(const std::string& host, uint32_t timeoutMs) {
  Stop();
  m_error.clear();
  const int64_t deadline = SteadyMs() + timeoutMs;
  m_context = SSL_CTX_new(TLS_client_method());
  if (m_context == nullptr) {
    m_error = QueuedError("TLS cannot be set up");
    return false;
  }
  SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
  // A peer that closes without the close alert reads as a close.
  SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
  // As OpenSSL's own tools: SSL_CERT_FILE names the trust file to use instead.
  const char* trustFile =
      std::getenv("SSL_CERT_FILE");  // NOLINT(concurrency-mt-unsafe): never written by the program
  const bool trusted = trustFile != nullptr && *trustFile != '\0'
                           ? SSL_CTX_load_verify_locations(m_context, trustFile, nullptr) == 1
                           : SSL_CTX_set_default_verify_paths(m_context) == 1;
  if (!trusted) {
    m_error = "the trusted certificates cannot be read (" + QueuedError("no file") + ")";
    return false;
  }
  m_ssl = SSL_new(m_context);
  if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_socket.Descriptor()) != 1) {
    m_error = QueuedError("TLS cannot be set up");
    return false;
  }
  X509_VERIFY_PARAM* check = SSL_get0_param(m_ssl);
  bool named = false;
  // An address goes without SNI, which is defined for host names only.
  if (IsAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // SSL_set_tlsext_host_name() spelled out: the macro casts the C way.
    const long sni = SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(host.c_str()));
    // The name is only stored here; SSL_connect() compares it while it verifies the certificate.
    named = sni == 1 && SSL_set1_host(m_ssl, host.c_str()) == 1;
  }
  if (!named) {
    m_error = "the server's name cannot be checked";
    return false;
  }
  for (;;) {
    const int result = SSL_connect(m_ssl);
    if (result == 1) return true;
    if (AwaitRetry(result, deadline) == 0) continue;
    // The verify result comes first, because a refused certificate shows up as a failed handshake
    // too. It is still X509_V_OK when no certificate has been judged, and then a cancel, the
    // deadline and the error queue are asked in turn.
    const long verified = SSL_get_verify_result(m_ssl);
    if (verified != X509_V_OK) {
      m_error = "the server's certificate was refused: " + VerifyReason(verified);
    } else if (m_socket.Cancelled()) {
      m_error = "the TLS handshake was cancelled";
    } else if (SteadyMs() >= deadline) {
      m_error = "the TLS handshake took too long";
    } else {
      m_error = "the TLS handshake failed: " + QueuedError("the server closed the connection");
    }
    ERR_clear_error();
    // Freed without SSL_shutdown(), which must not follow a failed handshake; the context stays
    // until the next Stop().
    SSL_free(m_ssl);
    m_ssl = nullptr;
    return false;
  }
}

bool TlsSession::Send(std::string_view data, uint32_t timeoutMs) {
  if (m_ssl == nullptr) return false;
  const int64_t deadline = SteadyMs() + timeoutMs;
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<size_t>(data.size(), std::numeric_limits<int>::max()));
    // A retry passes the same pointer and length, as OpenSSL requires by default, because data
    // shrinks only after a success.
    const int written = SSL_write(m_ssl, data.data(), chunk);
    if (written > 0) {
      data.remove_prefix(static_cast<size_t>(written));
    } else if (AwaitRetry(written, deadline) != 0) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

long TlsSession::Receive(char* buffer, size_t size, uint32_t timeoutMs) {
  if (m_ssl == nullptr || size == 0) return -1;
  const int64_t deadline = SteadyMs() + timeoutMs;
  const int chunk = static_cast<int>(std::min<size_t>(size, std::numeric_limits<int>::max()));
  for (;;) {
    // Read first: bytes OpenSSL holds already would not wake poll().
    const int read = SSL_read(m_ssl, buffer, chunk);
    if (read > 0) return read;
    // Asked before AwaitRetry(), which would report the peer's orderly close as -1.
    if (SSL_get_error(m_ssl, read) == SSL_ERROR_ZERO_RETURN) return 0;
    if (AwaitRetry(read, deadline) != 0) {
      ERR_clear_error();
      return -1;
    }
  }
}

}  // namespace rs
