#include "platform/internet_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/url.h"

namespace rs {

void InitInternet() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

namespace {

// The sockets of one client handle whose transfers can be cancelled. All of
// it but the flag is guarded by the cancel watch's mutex.
struct CancelRecord {
  const std::atomic<bool>* flag = nullptr;
  std::vector<curl_socket_t> sockets;
  // The watch saw the flag set during the running transfer and shut its
  // sockets down.
  bool cancelled = false;
};

// How many times a transfer starts over for room in the body budget before
// it counts as broken off; each time it waited until the room was there.
constexpr int kBudgetTries = 32;

// How often a running transfer's cancel flag is looked at: the longest a
// cancel goes unseen.
constexpr auto kCancelLook = std::chrono::milliseconds(50);

// Ends cancelled transfers. curl_easy_perform waits for the network up to a
// second at a time and only then asks the progress callback; a thread of
// its own looks at the flags of the running transfers every 50 ms and
// shuts their sockets down once a flag is set, which ends the wait at once.
// It sleeps while no transfer runs.
class CancelWatch {
 public:
  // Never destroyed: its thread runs until the process ends.
  static CancelWatch& Get() {
    static CancelWatch* const watch = new CancelWatch;
    return *watch;
  }

  void Begin(CancelRecord& record) {
    std::lock_guard lock(m_mutex);
    record.cancelled = false;
    m_running.push_back(&record);
    if (!m_started) {
      // The thread takes no signals: they stay with the threads that wait
      // for them.
      sigset_t all;
      sigset_t before;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &before);
      pthread_t thread;
      m_started = pthread_create(&thread, nullptr, &CancelWatch::Run, this) == 0;
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      // Without the thread, the progress callback still ends the transfer
      // within about a second.
      if (m_started) pthread_detach(thread);
    } else if (m_idle) {
      m_wake.notify_one();
    }
  }

  // Whether the transfer was cancelled while it ran.
  bool End(CancelRecord& record) {
    std::lock_guard lock(m_mutex);
    m_running.erase(std::find(m_running.begin(), m_running.end(), &record));
    return record.cancelled;
  }

  // A socket for a connection of the record's transfer, or none once the
  // transfer is cancelled.
  curl_socket_t Open(CancelRecord& record, const curl_sockaddr& address) {
    const curl_socket_t fd = socket(address.family, address.socktype, address.protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    {
      std::lock_guard lock(m_mutex);
      if (!record.cancelled && !record.flag->load()) {
        record.sockets.push_back(fd);
        return fd;
      }
    }
    close(fd);
    return CURL_SOCKET_BAD;
  }

  // Out of the record before it is closed, so that the watch never shuts
  // down a number that is reused by then.
  int Close(CancelRecord& record, curl_socket_t fd) {
    {
      std::lock_guard lock(m_mutex);
      const auto found = std::find(record.sockets.begin(), record.sockets.end(), fd);
      if (found != record.sockets.end()) record.sockets.erase(found);
    }
    return close(fd);
  }

 private:
  CancelWatch() = default;

  static void* Run(void* self) {
    static_cast<CancelWatch*>(self)->Watch();
    return nullptr;
  }

  void Watch() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_idle = true;
      m_wake.wait(lock, [this] { return !m_running.empty(); });
      m_idle = false;
      for (CancelRecord* record : m_running) {
        if (record->cancelled || !record->flag->load()) continue;
        record->cancelled = true;
        // The socket's waits end at once; on a connect still under way the
        // connect ends too.
        for (const curl_socket_t fd : record->sockets) shutdown(fd, SHUT_RDWR);
      }
      lock.unlock();
      std::this_thread::sleep_for(kCancelLook);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<CancelRecord*> m_running;
  bool m_started = false;
  bool m_idle = false;
};

curl_socket_t OnOpenSocket(void* record, curlsocktype, curl_sockaddr* address) {
  return CancelWatch::Get().Open(*static_cast<CancelRecord*>(record), *address);
}

int OnCloseSocket(void* record, curl_socket_t fd) {
  return CancelWatch::Get().Close(*static_cast<CancelRecord*>(record), fd);
}

// "Pragma: no-cache" and "Cache-Control: no-cache", built at the first use
// and kept: curl only reads the list. Null when the memory was not there.
curl_slist* NoCacheHeaders() {
  static curl_slist* const list = [] {
    curl_slist* built = nullptr;
    for (const char* header : {"Pragma: no-cache", "Cache-Control: no-cache"}) {
      curl_slist* grown = curl_slist_append(built, header);
      if (!grown) {
        curl_slist_free_all(built);
        return static_cast<curl_slist*>(nullptr);
      }
      built = grown;
    }
    return built;
  }();
  return list;
}

}  // namespace

struct InternetClient::Handle {
  // Its transfers run in curl_easy_perform, whose own multi handle keeps
  // the connections and the name cache of this handle, and only of it.
  CURL* curl = nullptr;
  // Only when the limits name a cancel flag.
  std::unique_ptr<CancelRecord> cancel;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The cached connections close here, through the cancel record.
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 302 Found" -> 302; 0 when the line has no status code.
long StatusOfLine(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// "HTTP/1.1 503 Service Unavailable" -> "Service Unavailable"; empty when
// the line has none (HTTP/2 never has one).
std::string_view PhraseOfLine(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 5) return {};
  return Trim(line.substr(space + 4));
}

// The standard phrase of the statuses a server answers most often with.
std::string_view StandardPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

// What a handshake shows of the server's certificate, and the pin it is
// held to. Reached from OpenSSL's verification through the SSL_CTX.
struct TlsPeer {
  std::string pin;      // normalised; empty for none
  bool anyCertificate = false;  // only the certificate is wanted
  bool pinRefused = false;
  std::optional<PresentedCertificate> leaf;
};

int TlsPeerIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string NameText(const X509_NAME* name) {
  char text[512] = {};
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

std::string TimeText(const ASN1_TIME* time) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string text;
  if (ASN1_TIME_print(bio, time) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size > 0) text.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return text;
}

std::optional<PresentedCertificate> Describe(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return std::nullopt;
  PresentedCertificate described;
  described.subject = NameText(X509_get_subject_name(certificate));
  described.issuer = NameText(X509_get_issuer_name(certificate));
  described.validFrom = TimeText(X509_get0_notBefore(certificate));
  described.validUntil = TimeText(X509_get0_notAfter(certificate));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) described.sha256 += ':';
    described.sha256 += kHex[digest[i] >> 4];
    described.sha256 += kHex[digest[i] & 0xF];
  }
  return described;
}

// OpenSSL's verification of a pinned or merely inspected server: the chain
// counts for nothing; the server's own certificate (depth 0) is recorded and,
// with a pin, accepted exactly when its fingerprint is the pinned one.
int VerifyPeer(int, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* peer = ssl ? static_cast<TlsPeer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TlsPeerIndex())) : nullptr;
  if (!peer) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  peer->leaf = Describe(X509_STORE_CTX_get_current_cert(store));
  if (peer->anyCertificate) return 1;
  const bool same = peer->leaf && NormalisedFingerprint(peer->leaf->sha256) == peer->pin;
  peer->pinRefused = !same;
  if (same) X509_STORE_CTX_set_error(store, X509_V_OK);
  return same ? 1 : 0;
}

CURLcode OnSslContext(CURL*, void* context, void* peer) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  if (SSL_CTX_set_ex_data(ctx, TlsPeerIndex(), peer) != 1) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyPeer);
  return CURLE_OK;
}

std::string Seconds(long seconds) {
  return std::to_string(seconds) + " s";
}

// Why a transfer that got no answer failed, in a user's words.
std::string FailureInWords(CURLcode code, CURL* curl, const InternetLimits& limits, const TlsPeer& tls,
                           const char* errorText) {
  if (tls.pinRefused) return "certificate changed";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "host name not found";
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
      if (osError == ECONNREFUSED) return "connection refused";
      if (osError == ENETUNREACH || osError == EHOSTUNREACH) return "no route to the host";
      return osError != 0 ? "cannot connect (" + SystemErrorText(static_cast<int>(osError)) + ")" : "cannot connect";
    }
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_off_t total = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
      if (connected == 0) return "no answer within " + Seconds(limits.connectTimeoutSeconds);
      if (total >= static_cast<curl_off_t>(limits.overallTimeoutSeconds) * 1000000)
        return "timed out after " + Seconds(limits.overallTimeoutSeconds);
      return "no answer within " + Seconds(limits.stallTimeoutSeconds) + " of the request";
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = X509_V_OK;
      curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result);
      switch (result) {
        case X509_V_OK: return "certificate for another name";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "certificate not trusted (self-signed)";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate not yet valid";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "certificate not trusted (unknown issuer)";
        default:
          return std::string("certificate not trusted (") + X509_verify_cert_error_string(result) + ")";
      }
    }
    case CURLE_SSL_CONNECT_ERROR: return std::string("the secure connection failed (") + errorText + ")";
    case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
    case CURLE_GOT_NOTHING: return "the server closed the connection without an answer";
    case CURLE_WEIRD_SERVER_REPLY: return "the answer is not HTTP";
    case CURLE_ABORTED_BY_CALLBACK: return "stopped";
    case CURLE_RECV_ERROR:
      if (std::string_view(errorText).find("Too large") != std::string_view::npos) return "answer too large";
      return "the connection broke off before the answer";
    default: return errorText;
  }
}

// Why an answer's body broke off, in a user's words.
std::string BrokenOffInWords(CURLcode code, CURL* curl, const InternetLimits& limits) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t total = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
    if (total >= static_cast<curl_off_t>(limits.overallTimeoutSeconds) * 1000000)
      return "timed out after " + Seconds(limits.overallTimeoutSeconds) + " while reading";
    return "timed out after " + Seconds(limits.stallTimeoutSeconds) + " while reading";
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return "stopped";
  return "the connection broke off while reading";
}

// What the callbacks of one transfer share.
struct Transfer {
  CURL* curl = nullptr;
  BodyBuffer* body = nullptr;
  size_t maxBodyBytes = 0;
  bool skipBody = false;
  bool followRedirects = true;

  bool inHeaders = false;
  long status = 0;
  std::string statusPhrase;
  bool hasLocation = false;
  // The headers of a response that is not a followed redirect are complete:
  // the server has answered.
  bool answered = false;
  // The transfer was ended on purpose (body cap, or headers only).
  bool endedByUs = false;
  // The shared body budget had no room for this transfer now: it ended and
  // starts over once there is.
  bool budgetRefused = false;
};

// libcurl follows every 3xx answer that names a non-empty Location; only the
// response after the last redirect counts as the answer.
size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
  auto& t = *static_cast<Transfer*>(userData);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (StartsWithNoCase(line, "HTTP/")) {
    t.inHeaders = true;
    t.status = StatusOfLine(line);
    t.statusPhrase = std::string(PhraseOfLine(line));
    t.hasLocation = false;
    return length;
  }
  if (!t.inHeaders) return length;  // trailers after the body
  if (Trim(line).empty()) {
    t.inHeaders = false;
    if (t.status < 200) return length;  // an interim 1xx answer; the real one follows
    if (t.followRedirects && t.status >= 300 && t.status < 400 && t.hasLocation) return length;
    t.answered = true;
    if (t.skipBody) {
      t.endedByUs = true;
      return 0;
    }
    // A body of announced length gets its room at once. Should the memory
    // not be there, the buffer grows as the body arrives instead.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && !t.body->Reserve(std::min(static_cast<size_t>(announced), t.maxBodyBytes)) &&
        t.body->Refused()) {
      t.budgetRefused = true;
      return 0;
    }
    return length;
  }
  if (StartsWithNoCase(line, "location:") && !Trim(line.substr(9)).empty()) t.hasLocation = true;
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) {
  auto& t = *static_cast<Transfer*>(userData);
  const size_t length = size * count;
  if (t.skipBody) {
    t.endedByUs = true;
    return 0;
  }
  const size_t take = std::min(length, t.maxBodyBytes - t.body->size());
  // A body that finds no memory is broken off, not complete.
  if (!t.body->Append(data, take)) {
    t.budgetRefused = t.body->Refused();
    return 0;
  }
  if (take < length) {
    // What lies beyond the cap is not read: returning less ends the transfer.
    t.endedByUs = true;
    return 0;
  }
  return length;
}

// Called by libcurl whenever its transfer loop comes round, at least once a
// second, also while it resolves or connects; a nonzero answer ends the
// transfer.
int OnProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// One transfer of the easy handle, to its end or until its cancel flag is
// set.
CURLcode Perform(CURL* curl, CancelRecord* cancel) {
  if (!cancel) return curl_easy_perform(curl);
  CancelWatch& watch = CancelWatch::Get();
  watch.Begin(*cancel);
  const CURLcode code = curl_easy_perform(curl);
  // Sockets shut down may end a body of unannounced length as if it were
  // complete: a cancelled transfer is never taken for the answer.
  return watch.End(*cancel) ? CURLE_ABORTED_BY_CALLBACK : code;
}

}  // namespace

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_growthLimit(other.m_growthLimit) {}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    std::free(m_data);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_growthLimit = other.m_growthLimit;
  }
  return *this;
}

BodyBuffer::~BodyBuffer() {
  std::free(m_data);
}

bool BodyBuffer::Reserve(size_t capacity) {
  if (capacity <= m_capacity) return true;
  m_refused = false;
  if (m_lease && capacity > m_leased) {
    switch (m_lease->Grow(capacity - m_leased, m_cancel)) {
      case BodyBudget::Grant::Granted: m_leased = capacity; break;
      case BodyBudget::Grant::Refused:
        m_refused = true;
        m_wanted = capacity;
        return false;
      case BodyBudget::Grant::Cancelled: return false;
    }
  }
  // realloc: glibc moves a large block by remapping its pages, not copying.
  void* grown = std::realloc(m_data, capacity);
  // The room stays leased for a later try.
  if (!grown) return false;
  m_data = static_cast<char*>(grown);
  m_capacity = capacity;
  return true;
}

bool BodyBuffer::Append(const char* data, size_t size) {
  if (size == 0) return true;
  if (size > m_capacity - m_size) {
    const size_t needed = m_size + size;
    const size_t doubled = std::min(std::max(2 * m_capacity, kInternetChunkBytes), m_growthLimit);
    if (!Reserve(std::max(needed, doubled))) return false;
  }
  std::memcpy(m_data + m_size, data, size);
  m_size += size;
  return true;
}

InternetUrl::~InternetUrl() = default;

std::string InternetUrl::StatusText() const {
  std::string text = "HTTP " + std::to_string(m_statusCode);
  const std::string_view phrase = m_statusPhrase.empty() ? StandardPhrase(m_statusCode) : m_statusPhrase;
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

std::string NormalisedFingerprint(const std::string& fingerprint) {
  std::string digits;
  for (const char c : fingerprint) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      digits += c;
    } else if (c >= 'A' && c <= 'F') {
      digits += static_cast<char>(c - 'A' + 'a');
    }
  }
  return digits;
}

bool InternetUrl::Read(char* buffer, size_t size, size_t& bytesRead) {
  bytesRead = std::min({size, kInternetChunkBytes, m_body.size() - m_readOffset});
  if (bytesRead > 0) std::memcpy(buffer, m_body.data() + m_readOffset, bytesRead);
  m_readOffset += bytesRead;
  return bytesRead > 0 || !m_brokenOff;
}

InternetClient::InternetClient(std::unique_ptr<Handle> handle, const InternetLimits& limits)
    : m_handle(std::move(handle)), m_limits(limits) {}

InternetClient::~InternetClient() = default;

std::unique_ptr<InternetClient> InternetClient::Open(const std::string& userAgent,
                                                     const InternetLimits& limits) {
  InitInternet();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  curl_slist* const headers = NoCacheHeaders();
  if (!handle->curl || !headers) return nullptr;
  CURL* curl = handle->curl;
  const bool set = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle->errorBuffer) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallTimeoutSeconds) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.overallTimeoutSeconds) == CURLE_OK &&
                   // A proxy's answer to CONNECT is not the server's answer.
                   curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  if (!set) return nullptr;
  if (limits.cancel) {
    handle->cancel = std::make_unique<CancelRecord>();
    handle->cancel->flag = limits.cancel;
    void* cancel = const_cast<std::atomic<bool>*>(limits.cancel);
    void* record = handle->cancel.get();
    if (curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, record) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, record) != CURLE_OK)
      return nullptr;
  }
  return std::unique_ptr<InternetClient>(new InternetClient(std::move(handle), limits));
}

std::unique_ptr<InternetUrl> InternetClient::OpenUrl(const std::string& url, UrlBody body,
                                                     UrlRedirects redirects) {
  // Looked at here because the easy interface on its own would guess
  // "http://" for an address typed without a scheme, and would try a host
  // named "https" for "http://https://host/".
  m_certificateRefused = false;
  m_failureReason.clear();
  m_peerCertificate.reset();
  if (std::string problem = AddressProblem(url); !problem.empty()) {
    m_failureReason = "the address cannot be used (" + problem + ")";
    m_lastError = std::move(problem);
    return nullptr;
  }
  // Sent as a browser sends it: libcurl refuses a blank in an address.
  const std::string sent = EncodedUrl(url);
  CURL* curl = m_handle->curl;
  // The body takes its memory from the shared budget, when there is one.
  std::unique_ptr<BodyBudget::Lease> lease;
  if (m_limits.budget && body == UrlBody::Read) lease = std::make_unique<BodyBudget::Lease>(*m_limits.budget);
  // What a transfer that starts over wanted when the budget refused it.
  size_t wanted = 0;
  // A pinned certificate, or the certificate alone, is verified by us: the
  // chain and the name count for nothing then.
  TlsPeer tls;
  tls.pin = NormalisedFingerprint(m_limits.pinnedCertificate);
  tls.anyCertificate = m_inspectOnly;
  const bool ownVerification = !tls.pin.empty() || tls.anyCertificate;
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<InternetUrl> opened(new InternetUrl());
    Transfer transfer;
    transfer.curl = curl;
    transfer.body = &opened->m_body;
    opened->m_body.SetGrowthLimit(m_limits.maxBodyBytes);
    opened->m_body.SetLease(lease.get(), m_limits.cancel);
    if (wanted != 0) opened->m_body.Reserve(wanted);
    transfer.maxBodyBytes = m_limits.maxBodyBytes;
    transfer.skipBody = body == UrlBody::Skip;
    transfer.followRedirects = redirects == UrlRedirects::Follow;

    m_handle->errorBuffer[0] = '\0';
    if (curl_easy_setopt(curl, CURLOPT_URL, sent.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, transfer.followRedirects ? 1L : 0L) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) != CURLE_OK ||
        (ownVerification &&
         (curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L) != CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext) != CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &tls) != CURLE_OK ||
          // A connection verified otherwise is never taken for this one.
          curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK))) {
      m_lastError = "the address cannot be used";
      m_failureReason = "the address cannot be used";
      return nullptr;
    }
    const CURLcode code = Perform(curl, m_handle->cancel.get());
    // The transfer record dies with this call.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (ownVerification) {
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, nullptr);
    }
    m_peerCertificate = tls.leaf;

    m_lastError = m_handle->errorBuffer[0] ? m_handle->errorBuffer : curl_easy_strerror(code);
    if (transfer.budgetRefused && attempt < kBudgetTries) {
      // Nothing is held while waiting: the room goes to those who need it,
      // and this transfer starts over with the room it wanted in hand.
      wanted = opened->m_body.Wanted();
      opened.reset();
      lease->ReleaseAll();
      if (!lease->WaitForRoom(wanted, m_limits.cancel)) {
        m_failureReason = "stopped";
        return nullptr;
      }
      continue;
    }
    if (!transfer.answered && code != CURLE_OK) {
      // Verification comes once the server has sent its certificate; a name
      // that does not match is found after the handshake.
      m_certificateRefused = code == CURLE_PEER_FAILED_VERIFICATION || tls.pinRefused;
      m_failureReason = FailureInWords(code, curl, m_limits, tls, m_lastError.c_str());
      return nullptr;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &opened->m_statusCode);
    opened->m_statusPhrase = transfer.statusPhrase;
    const char* contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
      opened->m_contentType = contentType;
    opened->m_brokenOff = code != CURLE_OK && !transfer.endedByUs;
    if (opened->m_brokenOff) opened->m_brokenOffReason = BrokenOffInWords(code, curl, m_limits);
    opened->m_lease = std::move(lease);
    return opened;
  }
}

std::optional<PresentedCertificate> ReadPresentedCertificate(const std::string& url, const InternetLimits& limits,
                                                             std::string* failure) {
  InternetLimits inspecting = limits;
  inspecting.pinnedCertificate.clear();
  auto client = InternetClient::Open("RidgeSentinel", inspecting);
  if (!client) {
    if (failure) *failure = "the internet client cannot be started";
    return std::nullopt;
  }
  client->m_inspectOnly = true;
  client->OpenUrl(url, UrlBody::Skip, UrlRedirects::Stop);
  if (!client->PeerCertificate() && failure)
    *failure = client->FailureReason().empty() ? "the server presented no certificate" : client->FailureReason();
  return client->PeerCertificate();
}

}  // namespace rs
