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

}  // namespace
}  // namespace rs
