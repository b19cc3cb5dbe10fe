#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rs {
namespace {

TEST(HostOfUrl, SplitsTheHostOutOfAnAddress) {
  struct Case {
    std::string url;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"http://www.example.com/path/page.html", "www.example.com"},
      {"https://Example.COM:8443/x?y=1#z", "Example.COM"},  // letter case kept, port dropped
      {"http://user:secret@host.example/", "host.example"},
      {"http://host.example?q=1", "host.example"},
      {"http://127.0.0.1:8080/", "127.0.0.1"},
      {"http://[::1]:8080/", "[::1]"},
      // Escape sequences decoded.
      {"http://caf%C3%A9.example/", "caf\xC3\xA9.example"},
      {"http://a%2Eb/", "a.b"},
      // No scheme is guessed.
      {"www.example.com", ""},
      {"www.example.com/page", ""},
      // Unparsable or without a host.
      {"", ""},
      {"http://", ""},
      {"not a url", ""},
      {"file:///etc/hostname", ""},
      {"mailto:someone@example.com", ""},
      {"http://a%20b/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostOfUrl(c.url), c.host) << c.url;
  }
}

TEST(RootOfUrl, KeepsSchemeHostAndPortOnly) {
  struct Case {
    std::string url;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"http://www.example.com/path/page.html", "http://www.example.com/"},
      {"https://secure.example/login?next=/", "https://secure.example/"},
      {"https://Example.COM:8443/x?y=1#z", "https://Example.COM:8443/"},
      {"http://user:secret@host.example:8080/private", "http://host.example:8080/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://[::1]:8443/page", "http://[::1]:8443/"},
      {"http://caf%C3%A9.example/page", "http://caf\xC3\xA9.example/"},
      {"www.example.com/page", ""},
      {"", ""},
      {"http://", ""},
      {"file:///etc/hostname", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RootOfUrl(c.url), c.root) << c.url;
  }
}

}  // namespace
}  // namespace rs
