#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

#include "platform/curl_url_handle.h"

namespace rs {
namespace {

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::string HostOfUrl(const std::string& url) {
  const CurlUrlHandle parsed = ParseUrl(url);
  if (!parsed) return {};
  char* rawHost = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, CURLU_URLDECODE) != CURLUE_OK) return {};
  const std::unique_ptr<char, CurlTextDeleter> host(rawHost);
  return host ? std::string(host.get()) : std::string();
}

std::string RootOfUrl(const std::string& url) {
  const CurlUrlHandle parsed = ParseUrl(url);
  if (!parsed || HostOfUrl(url).empty()) return {};
  CurlUrlHandle root(curl_url());
  if (!root) return {};
  // Scheme, host and port copied over; everything else stays out.
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), part, &raw, 0) != CURLUE_OK) {
      if (part == CURLUPART_PORT) continue;  // none written: the scheme's own
      return {};
    }
    const std::unique_ptr<char, CurlTextDeleter> text(raw);
    if (curl_url_set(root.get(), part, text.get(), 0) != CURLUE_OK) return {};
  }
  if (curl_url_set(root.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) return {};
  char* raw = nullptr;
  if (curl_url_get(root.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return {};
  const std::unique_ptr<char, CurlTextDeleter> text(raw);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace rs
