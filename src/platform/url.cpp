/*
 * Checks, encodes and takes apart web addresses, with libcurl's URL API underneath.
 * AddressProblem, HostOfUrl and RootOfUrl pass the address through EncodedUrl before ParseUrl.
 * EncodedUrl leaves "%" alone, so encoding twice gives the same text as encoding once, and
 * AddressProblem can hand its encoded copy to HostOfUrl. HostOfUrl and RootOfUrl answer a failure
 * with an empty string, while an empty answer from AddressProblem means that no problem was found.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

#include "platform/curl_url_handle.h"

namespace rs {
namespace {

// Strings handed out by curl_url_get belong to the caller and must go back through curl_free, not
// delete.
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The scheme of an address that has one, in lower case; empty otherwise.
std::string SchemeOf(std::string_view url) {
  // Past this check the first ":" is the one ending the scheme, since no scheme character is a
  // colon.
  if (!HasSchemeSlash(url)) return {};
  std::string scheme(url.substr(0, url.find(':')));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

}  // namespace

bool HasSchemeSlash(std::string_view url) {
  const auto isSchemeChar = [](char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  if (url.empty() || !IsAsciiLetter(url.front())) return false;
  size_t end = 1;
  while (end < url.size() && isSchemeChar(url[end])) ++end;
  // "host:8080/x" fails here: the scan stops at the colon, and ":8" is not ":/". At the text's end
  // substr gives a shorter piece, which cannot match.
  return url.substr(end, 2) == ":/";
}

std::string EncodedUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kEncoded = " \"<>`{}";
  std::string encoded;
  encoded.reserve(url.size());
  for (const char c : url) {
    // Unsigned, because a negative char would index kHex out of range. The byte 0xC3 becomes
    // "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string AddressProblem(const std::string& url) {
  if (url.empty()) return "the address is empty";
  if (!HasSchemeSlash(url)) return "the address has no scheme such as http://";
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https")
    return "only http and https addresses can be checked, not " + scheme;
  // "http://https://host/": a whole address pasted behind the scheme.
  const std::string_view rest = std::string_view(url).substr(scheme.size() + 3);
  // Only a scheme right at the start of the rest counts, so an address carried in a query is no
  // objection.
  if (const std::string inner = SchemeOf(rest); inner == "http" || inner == "https")
    return "the address holds a second scheme (" + inner + "://)";
  const std::string encoded = EncodedUrl(url);
  if (!ParseUrl(encoded)) return "the address cannot be read as a web address";
  if (HostOfUrl(encoded).empty()) return "the address has no host";
  return {};
}

std::string HostOfUrl(const std::string& url) {
  const CurlUrlHandle parsed = ParseUrl(EncodedUrl(url));
  if (!parsed) return {};
  char* rawHost = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, CURLU_URLDECODE) != CURLUE_OK) return {};
  const std::unique_ptr<char, CurlTextDeleter> host(rawHost);
  return host ? std::string(host.get()) : std::string();
}

std::string RootOfUrl(const std::string& url) {
  const CurlUrlHandle parsed = ParseUrl(EncodedUrl(url));
  // An address can parse and still have no host, and such an address has no root page.
  if (!parsed || HostOfUrl(url).empty()) return {};
  CurlUrlHandle root(curl_url());
  if (!root) return {};
  // Scheme, host and port copied over; everything else stays out.
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* raw = nullptr;
    // No decoding here, unlike in HostOfUrl: the part goes into another address and must keep its
    // escapes.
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
