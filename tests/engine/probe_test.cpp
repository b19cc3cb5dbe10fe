#include "engine/probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/fetch.h"
#include "http_server.h"
#include "https_server.h"
#include "internet_test_env.h"
#include "platform/url.h"
#include "raw_tcp_server.h"
#include "test_clock.h"

namespace rs {
namespace {

NetContext LoopbackNet(test::TestClock& clock) {
  NetContext net;
  net.clock = &clock;
  net.connectTimeoutSeconds = 5;
  net.stallTimeoutSeconds = 5;
  // Tests always name their own reference hosts; these are never answered.
  net.referenceHost1 = net.referenceHost2 = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  return net;
}

std::string HostPort(const test::LoopbackHttpServer& server) {
  return server.host() + ":" + std::to_string(server.port());
}

TEST(ProbeUrl, BuildsTheRequestedAddress) {
  struct Case {
    std::string host;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"www.example.com", "http://www.example.com/"},
      {"www.example.com/", "http://www.example.com/"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://www.example.com", "http://www.example.com/"},
      {"https://www.example.com/", "https://www.example.com/"},
      {"http://www.example.com/page.html", "http://www.example.com/page.html/"},
      // Only the exact lower-case "http" prefix counts, scheme or not.
      {"HTTP://www.example.com", "http://HTTP://www.example.com/"},
      {"httpbin.example", "httpbin.example/"},
      {"", "http://"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeUrl(c.host), c.url) << c.host;
  }
}

TEST(SiteProbeTarget, IsWhereTheSiteLives) {
  struct Case {
    std::string address;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"http://www.example.com/path/page.html", "http://www.example.com/"},
      {"https://secure.example/login", "https://secure.example/"},
      {"HTTPS://secure.example:8443/login", "https://secure.example:8443/"},
      {"http://127.0.0.1:8080/a?b", "http://127.0.0.1:8080/"},
      // Not a page the fetch can read: the host, as any host is probed.
      {"ftp://files.example/pub/", "files.example"},
      {"www.example.com/page", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SiteProbeTarget(c.address), c.target) << c.address;
  }
}

TEST(ProbeHost, AnyHttpAnswerCounts) {
  test::TestClock clock;
  const NetContext net = LoopbackNet(clock);
  test::LoopbackHttpServer server;
  // The probe asks for a page folder ("/"-terminated); each case counts its
  // requests, so that a case the probe never reached cannot pass as one.
  std::map<std::string, int> hits;
  std::mutex hitsMutex;
  const auto hit = [&](const std::string& path) {
    std::lock_guard lock(hitsMutex);
    ++hits[path];
  };
  for (const int status : {200, 204, 404, 500, 503}) {
    server.server().Get("/" + std::to_string(status) + "/",
                        [status, &hit](const httplib::Request& request, httplib::Response& r) {
                          hit(request.path);
                          r.status = status;
                          if (status != 204) r.set_content("<html>body not wanted</html>", "text/html");
                        });
  }
  server.server().Get("/moved/", [&](const httplib::Request& request, httplib::Response& r) {
    hit(request.path);
    r.set_redirect("/target/");
  });
  server.server().Get("/target/", [&](const httplib::Request& request, httplib::Response& r) {
    hit(request.path);
    r.set_content("followed", "text/plain");
  });
  // A plain-http visitor sent on to where nothing answers (as to https on a
  // host whose TLS fails): the redirect itself is the answer.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
  server.server().Get("/moved-away/", [&](const httplib::Request& request, httplib::Response& r) {
    hit(request.path);
    r.status = 301;
    r.set_header("Location", nowhere);
  });
  ASSERT_TRUE(server.Start());
  for (const char* path : {"200", "204", "404", "500", "503", "moved", "moved-away"}) {
    EXPECT_TRUE(ProbeHost(net, server.BaseUrl() + "/" + path)) << path;
  }
  std::lock_guard lock(hitsMutex);
  for (const char* path : {"/200/", "/204/", "/404/", "/500/", "/503/", "/moved/", "/moved-away/"})
    EXPECT_EQ(hits[path], 1) << path;
  EXPECT_EQ(hits["/target/"], 0) << "the redirect was followed";
}

TEST(ProbeHost, ARootPageOfAnyStatusCounts) {
  test::TestClock clock;
  const NetContext net = LoopbackNet(clock);
  test::LoopbackHttpServer server;
  // A bare host and port: the root page, here a 404 of the server library.
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(ProbeHost(net, HostPort(server)));
}

TEST(ProbeHost, SendsTheProbeUserAgentAndNoCacheHeaders) {
  test::TestClock clock;
  const NetContext net = LoopbackNet(clock);
  test::LoopbackHttpServer server;
  httplib::Headers seen;
  std::string path;
  server.server().Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& r) {
    seen = request.headers;
    path = request.path;
    r.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ProbeHost(net, HostPort(server)));
  server.Stop();
  EXPECT_EQ(path, "/");
  const auto value = [&](const std::string& name) {
    const auto found = seen.find(name);
    return found == seen.end() ? std::string("(missing)") : found->second;
  };
  EXPECT_EQ(value("User-Agent"), kProbeUserAgent);
  EXPECT_EQ(value("Pragma"), "no-cache");
  EXPECT_EQ(value("Cache-Control"), "no-cache");
}

TEST(ProbeHost, NoAnswerCountsAsSilent) {
  test::TestClock clock;
  NetContext net = LoopbackNet(clock);
  net.stallTimeoutSeconds = 1;
  test::RawTcpServer silent(test::AnswerThen("", test::AfterAnswer::Silence));
  test::RawTcpServer notHttp(test::AnswerThen("hello, this is not HTTP\r\n", test::AfterAnswer::HangUp));
  test::RawTcpServer hangsUp([](test::RawTcpServer&, int) {});
  ASSERT_TRUE(silent.Start());
  ASSERT_TRUE(notHttp.Start());
  ASSERT_TRUE(hangsUp.Start());

  const std::vector<std::string> hosts = {
      "",
      "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()),  // refused
      silent.BaseUrl(),
      notHttp.BaseUrl(),
      hangsUp.BaseUrl(),
  };
  for (const std::string& host : hosts) {
    EXPECT_FALSE(ProbeHost(net, host)) << host;
  }
}

// A server that completes the TLS handshake with a certificate our
// verification refuses has answered; its page is still not read. A host
// that refuses the handshake, never completes it or does not speak TLS at
// all has not.
TEST(ProbeHost, HttpsHostWhoseCertificateIsRefusedAnswers) {
  test::TestClock clock;
  NetContext net = LoopbackNet(clock);
  net.connectTimeoutSeconds = 2;  // the handshake included
  net.stallTimeoutSeconds = 1;
  test::SelfSignedHttpsServer selfSigned;
  ASSERT_NE(selfSigned.get(), nullptr) << "openssl could not make a certificate";
  std::atomic<int> pageReads{0};
  selfSigned.get()->server().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& r) {
    ++pageReads;
    r.set_content("<html>not to be trusted</html>", "text/html");
  });
  ASSERT_TRUE(selfSigned.get()->Start());

  // A fatal handshake_failure alert in answer to the client's hello.
  test::RawTcpServer refuses([](test::RawTcpServer&, int fd) {
    pollfd hello{fd, POLLIN, 0};
    char buffer[4096];
    if (poll(&hello, 1, 3000) != 1 || recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    test::RawTcpServer::SendAll(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
  });
  test::RawTcpServer neverCompletes(test::AnswerThen("", test::AfterAnswer::Silence));
  test::RawTcpServer plainHttp(
      test::AnswerThen("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", test::AfterAnswer::HangUp));
  for (test::RawTcpServer* server : {&refuses, &neverCompletes, &plainHttp}) ASSERT_TRUE(server->Start());
  const auto https = [](const test::RawTcpServer& server) {
    return "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  };

  EXPECT_TRUE(ProbeHost(net, selfSigned.BaseUrl()));
  EXPECT_TRUE(ProbeHost(net, selfSigned.BaseUrl() + "/"));
  for (const std::string& host : {https(refuses), https(neverCompletes), https(plainHttp)}) {
    EXPECT_FALSE(ProbeHost(net, host)) << host;
  }
  EXPECT_GT(refuses.connections(), 0);

  SiteFingerprint fingerprint{1, 2, 3, 4};
  EXPECT_EQ(FetchPage(net, selfSigned.BaseUrl() + "/page", fingerprint), FetchFailed);
  EXPECT_EQ(fingerprint, (SiteFingerprint{1, 2, 3, 4}));
  EXPECT_EQ(pageReads, 0) << "a request went out over the refused connection";
}

TEST(ProbeHost, ReadsNoBody) {
  // The answer's headers promise a large body that never comes: the probe
  // must be done at the headers and hang up, long before the stall time-out
  // (not only at the first body byte).
  test::TestClock clock;
  NetContext net = LoopbackNet(clock);
  net.stallTimeoutSeconds = 20;
  std::atomic<bool> hungUp{false};
  std::atomic<bool> handled{false};
  test::RawTcpServer server([&](test::RawTcpServer& s, int fd) {
    s.ReadRequest(fd);
    test::RawTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n");
    hungUp = s.WaitForPeerClose(fd, 5000);
    handled = true;
  });
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(ProbeHost(net, server.BaseUrl()));
  // The server must see the hang-up itself before it is stopped: a stop
  // ends its wait early.
  for (int i = 0; i < 300 && !handled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.Stop();
  EXPECT_TRUE(hungUp);
}

// Port 80 on an address of 127.0.2.0/24, which only these tests use.
bool StartOnPort80(test::LoopbackHttpServer& server, const std::string& address) {
  server.server().Get(
      "/", [](const httplib::Request&, httplib::Response& r) { r.set_content("root", "text/plain"); });
  return server.Start(address, 80);
}

TEST(ProbeHost, HostOfAnAddressWithAPortIsProbedOnPort80) {
  test::TestClock clock;
  const NetContext net = LoopbackNet(clock);
  test::LoopbackHttpServer port80;
  if (!StartOnPort80(port80, "127.0.2.1"))
    GTEST_SKIP() << "cannot bind 127.0.2.1:80 (needs root or a free port 80)";

  // The site runs on a port where nothing answers; only its host is probed.
  const std::string address = "http://127.0.2.1:" + std::to_string(test::UnusedLoopbackPort()) + "/site/page";
  EXPECT_TRUE(ProbeHost(net, HostOfUrl(address)));
  // Nothing on port 80 of a neighbouring address.
  EXPECT_FALSE(ProbeHost(net, "127.0.2.2"));
}

// Two reference servers and a site host; the stop flag may be flipped from
// inside a reference server's answer, between the probes.
class ConfirmOutageTest : public ::testing::Test {
 protected:
  enum class Ref { Up, Down, StopsWhenAsked };

  void SetUp() override {
    m_net = LoopbackNet(m_clock);
    for (int i = 0; i < 3; ++i) {
      m_servers[i].server().Get("/", [this, i](const httplib::Request&, httplib::Response& r) {
        ++m_hits[i];
        if (i < 2 && m_refs[i] == Ref::StopsWhenAsked) m_state.stopRequested = true;
        r.set_content("up", "text/plain");
      });
      ASSERT_TRUE(m_servers[i].Start());
    }
    m_downPort = test::UnusedLoopbackPort();
  }

  std::string Host(int i, bool up) const {
    return up ? HostPort(m_servers[i]) : "127.0.0.1:" + std::to_string(m_downPort);
  }

  bool Confirm(Ref ref1, Ref ref2, bool siteUp) {
    m_refs[0] = ref1;
    m_refs[1] = ref2;
    m_net.referenceHost1 = Host(0, ref1 != Ref::Down);
    m_net.referenceHost2 = Host(1, ref2 != Ref::Down);
    return ConfirmOutage(m_net, m_state, Host(2, siteUp));
  }

  test::TestClock m_clock;
  NetContext m_net;
  EngineState m_state;
  test::LoopbackHttpServer m_servers[3];
  std::atomic<int> m_hits[3]{0, 0, 0};
  std::atomic<Ref> m_refs[2]{Ref::Up, Ref::Up};
  int m_downPort = 0;
};

TEST_F(ConfirmOutageTest, NeedsBothReferencesUpAndTheHostStillSilent) {
  struct Case {
    const char* what;
    Ref ref1;
    Ref ref2;
    bool siteUp;
    bool stopBefore;
    bool confirmed;
    std::array<int, 3> hits;  // requests seen by reference 1, reference 2, the site
  };
  const std::vector<Case> cases = {
      {"both references up, host silent", Ref::Up, Ref::Up, false, false, true, {1, 1, 0}},
      {"host answers on the second try", Ref::Up, Ref::Up, true, false, false, {1, 1, 1}},
      {"first reference down", Ref::Down, Ref::Up, false, false, false, {0, 0, 0}},
      {"second reference down", Ref::Up, Ref::Down, false, false, false, {1, 0, 0}},
      {"stop requested before", Ref::Up, Ref::Up, false, true, false, {0, 0, 0}},
      {"stop requested after the first reference",
       Ref::StopsWhenAsked,
       Ref::Up,
       false,
       false,
       false,
       {1, 0, 0}},
      {"stop requested after the second reference",
       Ref::Up,
       Ref::StopsWhenAsked,
       false,
       false,
       false,
       {1, 1, 0}},
  };
  for (const Case& c : cases) {
    for (auto& hits : m_hits) hits = 0;
    m_state.stopRequested = c.stopBefore;
    EXPECT_EQ(Confirm(c.ref1, c.ref2, c.siteUp), c.confirmed) << c.what;
    EXPECT_EQ((std::array<int, 3>{m_hits[0], m_hits[1], m_hits[2]}), c.hits) << c.what;
  }
}

TEST(IsOnline, NormalModeIsAlwaysOnline) {
  EngineState state;
  state.passiveConnect = false;
  EXPECT_TRUE(IsOnline(NetContext{}, state));
}

}  // namespace
}  // namespace rs
