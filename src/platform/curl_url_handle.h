#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace rs {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The address parsed by libcurl's URL interface without flags: a missing
// scheme is not guessed, so such an address does not parse. Null when it
// does not parse.
inline CurlUrlHandle ParseUrl(const std::string& url) {
  CurlUrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

}  // namespace rs
