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
      // A blank in the path is no reason to lose the host.
      {"http://host.example/ok with space", "host.example"},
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

TEST(EncodedUrl, EncodesWhatABrowserEncodesAndKeepsTheRest) {
  struct Case {
    std::string url;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"http://h.example/ok with space", "http://h.example/ok%20with%20space"},
      {"http://h.example/a\"b<c>d`e{f}g", "http://h.example/a%22b%3Cc%3Ed%60e%7Bf%7Dg"},
      {"http://h.example/caf\xC3\xA9", "http://h.example/caf%C3%A9"},
      {"http://h.example/tab\there\x7F", "http://h.example/tab%09here%7F"},
      // Escapes already there and the characters of an address stay.
      {"http://h.example/a%20b?q=1&r=a+b#frag", "http://h.example/a%20b?q=1&r=a+b#frag"},
      {"http://[::1]:8080/~user/", "http://[::1]:8080/~user/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodedUrl(c.url), c.sent) << c.url;
  }
}

TEST(AddressProblem, NamesWhyTheClientCannotFetchAnAddress) {
  struct Case {
    std::string url;
    std::string problem;  // empty: the address can be fetched
  };
  const std::vector<Case> cases = {
      {"http://h.example/", ""},
      {"HTTPS://h.example:8443/x?y", ""},
      {"http://h.example/ok with space", ""},
      {"http://127.0.0.1:8080", ""},
      {"ftp://h.example/pub/", "only http and https addresses can be checked, not ftp"},
      {"h.example/page", "the address has no scheme such as http://"},
      {"localhost:8080/", "the address has no scheme such as http://"},
      {"", "the address is empty"},
      {"http://https://h.example/x", "the address holds a second scheme (https://)"},
      {"http://HTTP://h.example/x", "the address holds a second scheme (http://)"},
      {"http://", "the address cannot be read as a web address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressProblem(c.url), c.problem) << c.url;
  }
}

}  // namespace
}  // namespace rs
