#include "engine/fetch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/internet_client.h"

namespace rs {
namespace {

constexpr std::string_view kNotFoundTitle = "<title>404 not found</title>";
constexpr std::string_view kRefreshText = "<meta http-equiv=\"refresh\" content=\"0.1; url=/\">";
constexpr uint32_t kRefreshRetryPauseMs = 2000;
// 4xx and 5xx: the server says the request failed.
constexpr long kFirstErrorStatus = 400;

uint32_t WordAt(const unsigned char* p) {
  // Byte by byte so that the order is little-endian on any host; compilers
  // turn this into a single load on little-endian machines.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Finds a lower-case mark in a page whose ASCII letters may be in either
// case, without a lower-case copy of the page. Horspool's search: the page
// byte under the mark's last position says how far the mark moves on, so
// most of the page is never looked at.
class MarkFinder {
 public:
  // The mark: 1 to 255 bytes, no capital letters.
  static constexpr bool Usable(std::string_view mark) {
    if (mark.empty() || mark.size() > 255) return false;
    for (const char c : mark) {
      if (LowerAscii(c) != c) return false;
    }
    return true;
  }

  explicit constexpr MarkFinder(std::string_view mark) : m_mark(mark) {
    m_shift.fill(static_cast<uint8_t>(mark.size()));
    for (size_t i = 0; i + 1 < mark.size(); ++i) {
      const char c = mark[i];
      const auto shift = static_cast<uint8_t>(mark.size() - 1 - i);
      m_shift[static_cast<unsigned char>(c)] = shift;
      if (c >= 'a' && c <= 'z') m_shift[static_cast<unsigned char>(c - 'a' + 'A')] = shift;
    }
  }

  bool FoundIn(std::string_view page) const {
    const size_t last = m_mark.size() - 1;
    for (size_t at = 0; page.size() - at > last;) {
      const char end = page[at + last];
      if (LowerAscii(end) == m_mark[last] && MatchesBefore(page, at, last)) return true;
      at += m_shift[static_cast<unsigned char>(end)];
    }
    return false;
  }

 private:
  // Whether the page at the position holds the mark's first count bytes.
  bool MatchesBefore(std::string_view page, size_t at, size_t count) const {
    for (size_t i = 0; i < count; ++i) {
      if (LowerAscii(page[at + i]) != m_mark[i]) return false;
    }
    return true;
  }

  std::string_view m_mark;
  std::array<uint8_t, 256> m_shift{};
};

static_assert(MarkFinder::Usable(kNotFoundTitle) && MarkFinder::Usable(kRefreshText));
constexpr MarkFinder kNotFoundFinder(kNotFoundTitle);
constexpr MarkFinder kRefreshFinder(kRefreshText);

// Zero bytes read as spaces. Most pages hold none, which memchr finds out
// fastest. From the first one on, blocks of a fixed size with no branch,
// which compilers turn into vector code, so that a page full of zero bytes
// costs little more than one without; then the rest byte by byte.
void ZeroBytesToSpaces(char* data, size_t size) {
  const void* first = std::memchr(data, '\0', size);
  if (!first) return;
  constexpr size_t kBlock = 32;
  const auto space = [](char c) { return c == '\0' ? ' ' : c; };
  size_t i = static_cast<size_t>(static_cast<const char*>(first) - data);
  for (; i + kBlock <= size; i += kBlock) {
    for (size_t j = 0; j < kBlock; ++j) data[i + j] = space(data[i + j]);
  }
  for (; i < size; ++i) data[i] = space(data[i]);
}

// A text as a page that reads as that text: kept in a <pre>, with the
// characters that markup would take escaped.
std::string WatchedTextAsPage(std::string_view text) {
  std::string page = "<pre>";
  page.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&': page += "&amp;"; break;
      case '<': page += "&lt;"; break;
      case '>': page += "&gt;"; break;
      default: page += c;
    }
  }
  page += "</pre>";
  return page;
}

}  // namespace

FetchResult ComputeFingerprint(std::string_view body, SiteFingerprint& fingerprint) {
  const SiteFingerprint old = fingerprint;
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const size_t words = body.size() / 4;

  // One running sum per word position modulo 8, kept twice over (even and
  // odd blocks of eight words). The three sums are linear in these, so they
  // are formed at the end; independent lanes let the compiler use vector
  // adds, which keeps the pass faster than a copy of the same bytes.
  std::array<uint32_t, 8> lane{};
  std::array<uint32_t, 8> odd{};
  size_t i = 0;
  for (; i + 16 <= words; i += 16) {
    const unsigned char* p = bytes + 4 * i;
    for (size_t j = 0; j < 8; ++j) lane[j] += WordAt(p + 4 * j);
    for (size_t j = 0; j < 8; ++j) odd[j] += WordAt(p + 32 + 4 * j);
  }
  for (size_t j = 0; j < 8; ++j) lane[j] += odd[j];
  // i is a multiple of 16 here, so the position modulo 8 restarts at 0.
  for (size_t j = 0; i < words; ++i, ++j) lane[j % 8] += WordAt(bytes + 4 * i);

  SiteFingerprint now;
  now.C1 = static_cast<uint32_t>(body.size());
  for (uint32_t j = 0; j < 8; ++j) {
    now.C2 += lane[j];
    now.C3 += (j % 4 + 1) * lane[j];
    now.C4 += (j + 1) * lane[j];
  }
  fingerprint = now;
  if (old.IsEmpty() || old == now) return FetchOk;
  return FetchChanged;
}

FetchResult FetchPage(const NetContext& net, const std::string& address, SiteFingerprint& fingerprint,
                      bool retried, ReadPage* changedPage, FetchTiming* timing, FilteredRead* filtered,
                      const std::string& pinnedCertificate) {
  const auto failed = [timing](std::string reason) {
    if (timing) timing->reason = std::move(reason);
    return FetchFailed;
  };
  // Nothing is asked for once a stop is in: the answer could not be used.
  if (net.Cancelled()) return failed("stopped");
  const int64_t startMs = timing ? net.clock->SteadyMs() : 0;
  // The URL handle is closed before the client handle; the page itself lives
  // in the URL handle's one buffer and is tested there, where it was read,
  // so that it is held once however large it is.
  InternetLimits limits = net.Limits();
  limits.pinnedCertificate = pinnedCertificate;
  auto client = InternetClient::Open(kFetchUserAgent, limits);
  if (!client) return failed("the internet client cannot be started");
  auto url = client->OpenUrl(address);
  if (timing) {
    timing->http = url ? static_cast<int>(url->StatusCode()) : 0;
    timing->ms = static_cast<int>(std::min<int64_t>(net.clock->SteadyMs() - startMs, INT32_MAX));
  }
  if (!url) return failed(client->FailureReason());
  // An error answer (the final one, after the redirects) is not the page,
  // whatever its body says; its body is never fingerprinted, so the page's
  // return is not taken for a change.
  if (url->StatusCode() >= kFirstErrorStatus) return failed(url->StatusText());
  // A transfer that broke off is not the page; only the cap ends one early
  // on purpose.
  if (url->BrokenOff()) return failed(url->BrokenOffReason());
  const std::span<char> page = url->Body();
  if (page.empty()) return failed("the page is empty");  // no buffer at all then
  ZeroBytesToSpaces(page.data(), page.size());
  const std::string_view body(page.data(), page.size());

  if (kNotFoundFinder.FoundIn(body)) return failed("the page says \"404 Not Found\"");
  if (kRefreshFinder.FoundIn(body)) {
    if (retried) return FetchOk;
    url.reset();
    client.reset();
    if (net.stopEvent) {
      ManualResetEvent* const stop[] = {net.stopEvent};
      net.clock->WaitForEvents(stop, kRefreshRetryPauseMs);
    } else {
      net.clock->Pause(kRefreshRetryPauseMs);
    }
    FetchTiming again;
    const FetchResult result = FetchPage(net, address, fingerprint, true, changedPage, timing ? &again : nullptr,
                                         filtered, pinnedCertificate);
    if (timing) timing->reason = std::move(again.reason);
    return result;
  }
  std::string_view read = body;
  // What a changed read hands on: the body, or the text the filters leave,
  // so that a kept change shows what was watched.
  std::string_view kept = body;
  SiteTextFilter::Outcome outcome;
  if (filtered && filtered->filters && net.textFilter) {
    outcome = net.textFilter->Filter(body, *filtered->filters);
    filtered->done = true;
    filtered->setAside = outcome.setAside;
    if (outcome.used) {
      // The fingerprint sums whole words and leaves out a last part word,
      // which in a body is the end of "</html>" but in a page's text is what
      // moves (a price at its end). Zero bytes add nothing of their own, so
      // the text is made whole words with them.
      const size_t length = outcome.text.size();
      outcome.text.append((4 - length % 4) % 4, '\0');
      read = outcome.text;
      kept = read.substr(0, length);
    }
  }
  if (timing) timing->reason.clear();
  const SiteFingerprint before = fingerprint;
  const FetchResult result = ComputeFingerprint(read, fingerprint);
  if (changedPage && fingerprint != before) {
    if (kept.data() == body.data()) {
      changedPage->body = url->TakeBody();
      changedPage->contentType = url->ContentType();
    } else {
      // The watched text goes on as a page whose text is that text, line
      // for line, whatever characters it holds.
      const std::string watched = WatchedTextAsPage(kept);
      changedPage->body = BodyBuffer();
      changedPage->body.Append(watched.data(), watched.size());
      changedPage->contentType = "text/html; charset=utf-8";
    }
  }
  return result;
}

}  // namespace rs
