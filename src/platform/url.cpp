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

}  // namespace rs
