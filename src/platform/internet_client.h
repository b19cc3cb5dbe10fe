#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/body_budget.h"

namespace rs {

// Program-wide set-up of the internet client: libcurl's global state and
// SIGPIPE ignored (transfers run without signals, and a peer that closes a
// socket must not kill the process). Call it in main before any thread
// starts; later calls do nothing.
void InitInternet();

// The largest piece a read hands out.
inline constexpr size_t kInternetChunkBytes = 16384;

struct InternetLimits {
  // A connect, name resolution included, that takes longer fails.
  long connectTimeoutSeconds = 20;
  // A transfer that receives nothing for this long ends.
  long stallTimeoutSeconds = 30;
  // A whole transfer, connect and body included, that takes longer ends: a
  // server that drips a byte now and then passes the stall test for good.
  long overallTimeoutSeconds = 300;
  // Body bytes beyond this are not read.
  size_t maxBodyBytes = size_t{64} << 20;
  // When given, a transfer ends within a few tens of milliseconds of this
  // flag being set, so that a caller who gives up need not wait for the
  // network. Only a name lookup under way is seen later, within a quarter
  // of a second, and libcurl then waits for its resolver thread to finish.
  const std::atomic<bool>* cancel = nullptr;
  // When given, the bodies of this client's transfers take their memory
  // from it, together with every other client's that shares it; the body
  // cap must not exceed its total.
  BodyBudget* budget = nullptr;
  // When not empty, the SHA-256 fingerprint of the one certificate an https
  // server is taken with (hex digits, colons and letter case as the user
  // likes): that certificate is accepted whatever its issuer and name, and
  // any other is refused with "certificate changed". Nothing else about
  // verification changes for an address without it.
  std::string pinnedCertificate{};
};

// Whether opening an address also reads its body.
enum class UrlBody { Read, Skip };

// Whether a redirect is followed or is itself the answer.
enum class UrlRedirects { Follow, Stop };

// The body of one response in a single buffer that grows in place. A body
// of known length takes its room once; one of unknown length grows by
// doubling, and large blocks are moved by the kernel's page tables rather
// than copied, so a page costs its own size and never twice that.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  // Moving hands the memory over: a page is never held twice.
  BodyBuffer(BodyBuffer&& other) noexcept;
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  ~BodyBuffer();

  // Growing by doubling stops here; a body is never larger than its cap.
  void SetGrowthLimit(size_t limit) { m_growthLimit = limit; }
  // Room beyond what the buffer holds comes from the lease first; null for
  // none. A cancel flag ends a wait for it.
  // What the lease holds already counts as granted to this buffer.
  void SetLease(BodyBudget::Lease* lease, const std::atomic<bool>* cancel) {
    m_lease = lease;
    m_cancel = cancel;
    m_leased = lease ? lease->Held() : 0;
  }
  // False when the memory cannot be had; the contents stay as they were.
  bool Reserve(size_t capacity);
  bool Append(const char* data, size_t size);
  // The last Reserve or Append that failed did so because the lease refused
  // room, and this is how much the buffer then wanted in all.
  bool Refused() const { return m_refused; }
  size_t Wanted() const { return m_wanted; }

  char* data() { return m_data; }
  const char* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  size_t m_growthLimit = SIZE_MAX;
  BodyBudget::Lease* m_lease = nullptr;
  const std::atomic<bool>* m_cancel = nullptr;
  // What the lease has granted this buffer.
  size_t m_leased = 0;
  bool m_refused = false;
  size_t m_wanted = 0;
};

// An opened address: the server answered with an HTTP response. The body, as
// far as it was read, is handed out in chunks.
class InternetUrl {
 public:
  InternetUrl(const InternetUrl&) = delete;
  InternetUrl& operator=(const InternetUrl&) = delete;
  ~InternetUrl();

  // Copies up to min(size, kInternetChunkBytes) body bytes into buffer.
  // bytesRead is 0 at the end of the body. False when the transfer broke off
  // at this point (the bytes before it have all been handed out).
  bool Read(char* buffer, size_t size, size_t& bytesRead);

  // The whole body as read, for work in place; Read() hands out the same
  // bytes, as they are when it is called.
  std::span<char> Body() { return {m_body.data(), m_body.size()}; }
  // Takes the body out of the answer, which is left without one.
  BodyBuffer TakeBody() { return std::move(m_body); }
  // The final response's Content-Type header as sent; empty without one.
  const std::string& ContentType() const { return m_contentType; }
  // The transfer broke off before the end of the body (a reset, malformed
  // chunked encoding, a stall, the overall limit); a body cut at the cap
  // ended on purpose and is complete.
  bool BrokenOff() const { return m_brokenOff; }

  // The status of the final response, after the redirects that were followed.
  long StatusCode() const { return m_statusCode; }
  // The final response's status in words, "HTTP 503 Service Unavailable"
  // (the server's own phrase, else the standard one).
  std::string StatusText() const;
  // Why the body broke off, in words; empty when it did not.
  const std::string& BrokenOffReason() const { return m_brokenOffReason; }

 private:
  friend class InternetClient;
  InternetUrl() = default;

  // Outlives the body, which gives its memory back first.
  std::unique_ptr<BodyBudget::Lease> m_lease;
  BodyBuffer m_body;
  size_t m_readOffset = 0;
  bool m_brokenOff = false;
  long m_statusCode = 0;
  std::string m_statusPhrase;
  std::string m_brokenOffReason;
  std::string m_contentType;
};

// The certificate an https server presents, as a person checks it.
struct PresentedCertificate {
  std::string subject;
  std::string issuer;
  std::string validFrom;   // as OpenSSL prints it: "Dec 19 02:00:00 2026 GMT"
  std::string validUntil;
  // SHA-256 of the certificate, upper-case hex pairs joined by colons.
  std::string sha256;
};

// The SHA-256 fingerprint as a comparison takes it: its hex digits in
// lower case, without colons or blanks.
std::string NormalisedFingerprint(const std::string& fingerprint);

// A client handle: a user agent, the limits, the proxy from the environment
// (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY). Requests always go to the
// network with "Pragma: no-cache" and "Cache-Control: no-cache"; redirects are
// followed unless an open says otherwise, at most 10; only http and https can
// be opened, for the address and for every redirect. Connections are reused
// between the opens of one handle.
class InternetClient {
 public:
  // Null when the handle cannot be created.
  static std::unique_ptr<InternetClient> Open(const std::string& userAgent, const InternetLimits& limits);

  InternetClient(const InternetClient&) = delete;
  InternetClient& operator=(const InternetClient&) = delete;
  ~InternetClient();

  // Null unless the server answered the address with an HTTP response (any
  // status). With UrlBody::Skip the transfer ends as soon as the headers are
  // in; with UrlRedirects::Stop a redirect is the answer. The transfer is
  // complete when this returns; the result does not depend on the client
  // handle afterwards.
  std::unique_ptr<InternetUrl> OpenUrl(const std::string& url, UrlBody body = UrlBody::Read,
                                       UrlRedirects redirects = UrlRedirects::Follow);

  // What went wrong in the last OpenUrl, for diagnostics.
  const std::string& LastError() const { return m_lastError; }
  // Why the last OpenUrl got no answer, in words a user reads ("connection
  // refused", "certificate expired", "no answer within 20 s", ...); empty
  // when it got one.
  const std::string& FailureReason() const { return m_failureReason; }
  // The certificate the server of the last https OpenUrl presented, when
  // its handshake got that far.
  const std::optional<PresentedCertificate>& PeerCertificate() const { return m_peerCertificate; }
  // The last OpenUrl failed because the server's certificate did not pass
  // our verification (an unknown issuer, expired, made out to another
  // name): the server took part in the TLS handshake, but nothing was read.
  bool CertificateRefused() const { return m_certificateRefused; }

 private:
  struct Handle;
  InternetClient(std::unique_ptr<Handle> handle, const InternetLimits& limits);
  friend std::optional<PresentedCertificate> ReadPresentedCertificate(const std::string&, const InternetLimits&,
                                                                      std::string*);

  std::unique_ptr<Handle> m_handle;
  InternetLimits m_limits;
  std::string m_lastError;
  std::string m_failureReason;
  std::optional<PresentedCertificate> m_peerCertificate;
  bool m_certificateRefused = false;
  // Only the server's certificate is wanted: any one is taken.
  bool m_inspectOnly = false;
};

// Connects to an https address with no verification at all, only to see the
// certificate its server presents; nothing of the page is read. None when no
// handshake took place (the reason is then in `failure`).
std::optional<PresentedCertificate> ReadPresentedCertificate(const std::string& url, const InternetLimits& limits,
                                                             std::string* failure = nullptr);

}  // namespace rs
