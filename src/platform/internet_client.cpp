#include "platform/internet_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/curl_url_handle.h"

namespace rs {

void InitInternet() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct InternetClient::Handle {
  CURL* curl = nullptr;
  // Runs the transfers of curl one at a time and keeps their connections
  // for reuse, as curl_easy_perform's own would; ours waits in short steps,
  // so that a cancel is seen at once.
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (multi) curl_multi_cleanup(multi);
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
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

// What the callbacks of one transfer share.
struct Transfer {
  CURL* curl = nullptr;
  BodyBuffer* body = nullptr;
  size_t maxBodyBytes = 0;
  bool skipBody = false;
  bool followRedirects = true;

  bool inHeaders = false;
  long status = 0;
  bool hasLocation = false;
  // The headers of a response that is not a followed redirect are complete:
  // the server has answered.
  bool answered = false;
  // The transfer was ended on purpose (body cap, or headers only).
  bool endedByUs = false;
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
        announced > 0) {
      t.body->Reserve(std::min(static_cast<size_t>(announced), t.maxBodyBytes));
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
  if (!t.body->Append(data, take)) return 0;
  if (take < length) {
    // What lies beyond the cap is not read: returning less ends the transfer.
    t.endedByUs = true;
    return 0;
  }
  return length;
}

// Called by libcurl while a transfer runs, also while it connects; a
// nonzero answer ends the transfer.
int OnProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// How long one wait for the network lasts at most: the longest a cancel
// goes unseen.
constexpr int kCancelLookMs = 50;

// One transfer of the easy handle, to its end or until cancel is set.
CURLcode Perform(CURLM* multi, CURL* curl, const std::atomic<bool>* cancel) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  int running = 1;
  for (;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &left);
      code = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
      break;
    }
    if (cancel && cancel->load()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kCancelLookMs, nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  return code;
}

}  // namespace

BodyBuffer::~BodyBuffer() {
  std::free(m_data);
}

bool BodyBuffer::Reserve(size_t capacity) {
  if (capacity <= m_capacity) return true;
  // realloc: glibc moves a large block by remapping its pages, not copying.
  void* grown = std::realloc(m_data, capacity);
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
  handle->multi = curl_multi_init();
  if (!handle->curl || !handle->multi) return nullptr;
  for (const char* header : {"Pragma: no-cache", "Cache-Control: no-cache"}) {
    curl_slist* grown = curl_slist_append(handle->headers, header);
    if (!grown) return nullptr;
    handle->headers = grown;
  }
  CURL* curl = handle->curl;
  const bool set = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle->errorBuffer) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle->headers) == CURLE_OK &&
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
    void* cancel = const_cast<std::atomic<bool>*>(limits.cancel);
    if (curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) != CURLE_OK)
      return nullptr;
  }
  return std::unique_ptr<InternetClient>(new InternetClient(std::move(handle), limits));
}

std::unique_ptr<InternetUrl> InternetClient::OpenUrl(const std::string& url, UrlBody body,
                                                     UrlRedirects redirects) {
  std::unique_ptr<InternetUrl> opened(new InternetUrl());
  Transfer transfer;
  transfer.curl = m_handle->curl;
  transfer.body = &opened->m_body;
  opened->m_body.SetGrowthLimit(m_limits.maxBodyBytes);
  transfer.maxBodyBytes = m_limits.maxBodyBytes;
  transfer.skipBody = body == UrlBody::Skip;
  transfer.followRedirects = redirects == UrlRedirects::Follow;

  // Parsed here because the easy interface on its own would guess "http://"
  // for an address typed without a scheme.
  m_certificateRefused = false;
  const CurlUrlHandle parsed = ParseUrl(url);
  if (!parsed) {
    m_lastError = "not a complete address with a scheme";
    return nullptr;
  }
  CURL* curl = m_handle->curl;
  m_handle->errorBuffer[0] = '\0';
  if (curl_easy_setopt(curl, CURLOPT_CURLU, parsed.get()) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, transfer.followRedirects ? 1L : 0L) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) != CURLE_OK) {
    m_lastError = "the address cannot be used";
    return nullptr;
  }
  const CURLcode code = Perform(m_handle->multi, curl, m_limits.cancel);
  // The transfer record and the parsed address die with this call.
  curl_easy_setopt(curl, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  m_lastError = m_handle->errorBuffer[0] ? m_handle->errorBuffer : curl_easy_strerror(code);
  if (!transfer.answered && code != CURLE_OK) {
    // Verification comes once the server has sent its certificate; a name
    // that does not match is found after the handshake.
    m_certificateRefused = code == CURLE_PEER_FAILED_VERIFICATION;
    return nullptr;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &opened->m_statusCode);
  opened->m_brokenOff = code != CURLE_OK && !transfer.endedByUs;
  return opened;
}

}  // namespace rs
