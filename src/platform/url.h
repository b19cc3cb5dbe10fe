#pragma once

#include <string>
#include <string_view>

namespace rs {

// The host part of an address, escape sequences decoded; empty when the
// address cannot be parsed or has no host. No scheme is guessed, so an
// address typed without one has no host.
std::string HostOfUrl(const std::string& url);

// The root page of the address's scheme, host and port
// ("https://Example.org:8443/"): user, path, query and fragment dropped.
// Empty when the address cannot be parsed or has no host.
std::string RootOfUrl(const std::string& url);

// Whether the address starts with what libcurl takes for a scheme when it
// may guess one: a letter, then letters, digits, "+", "-" or ".", then ":/".
bool HasSchemeSlash(std::string_view url);

// The address as a browser sends it: a blank, a control character, a byte
// outside ASCII and the other characters a browser encodes ("<>`{}) become
// %XX escapes; everything else, escapes already there included, is kept.
std::string EncodedUrl(std::string_view url);

// Why the internet client cannot fetch the address, in words; empty when it
// can (an http or https address with a host).
std::string AddressProblem(const std::string& url);

}  // namespace rs
