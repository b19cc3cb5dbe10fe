#include "engine/fetch.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/internet_client.h"

namespace rs {
namespace {

constexpr std::string_view kNotFoundTitle = "<title>404 not found</title>";
constexpr std::string_view kRefreshText = "<meta http-equiv=\"refresh\" content=\"0.1; url=/\">";
constexpr uint32_t kRefreshRetryPauseMs = 2000;

uint32_t WordAt(const unsigned char* p) {
  // Byte by byte so that the order is little-endian on any host; compilers
  // turn this into a single load on little-endian machines.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string LowerCase(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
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
                      bool retried) {
  const InternetLimits limits{net.connectTimeoutSeconds, net.stallTimeoutSeconds, net.maxBodyBytes};
  std::string body;
  {
    // The URL handle is closed before the client handle, both before the
    // page is tested.
    const auto client = InternetClient::Open(kFetchUserAgent, limits);
    if (!client) return FetchFailed;
    const auto url = client->OpenUrl(address);
    if (!url) return FetchFailed;
    std::array<char, kInternetChunkBytes> chunk;
    size_t got = 0;
    while (url->Read(chunk.data(), chunk.size(), got) && got > 0) {
      std::replace(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got), '\0', ' ');
      body.append(chunk.data(), got);
    }
  }

  const std::string lower = LowerCase(body);
  if (lower.empty() || lower.find(kNotFoundTitle) != std::string::npos) return FetchFailed;
  if (lower.find(kRefreshText) != std::string::npos) {
    if (retried) return FetchOk;
    net.clock->Pause(kRefreshRetryPauseMs);
    return FetchPage(net, address, fingerprint, true);
  }
  return ComputeFingerprint(body, fingerprint);
}

}  // namespace rs
