#pragma once

#include <string>

namespace rs {

// The host part of an address, escape sequences decoded; empty when the
// address cannot be parsed or has no host. No scheme is guessed, so an
// address typed without one has no host.
std::string HostOfUrl(const std::string& url);

// The root page of the address's scheme, host and port
// ("https://Example.org:8443/"): user, path, query and fragment dropped.
// Empty when the address cannot be parsed or has no host.
std::string RootOfUrl(const std::string& url);

}  // namespace rs
