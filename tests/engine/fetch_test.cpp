#include "engine/fetch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "internet_test_env.h"
#include "raw_tcp_server.h"
#include "test_clock.h"

namespace rs {
namespace {

using namespace std::string_literals;

// The fingerprint as defined, word by word, in 64-bit arithmetic reduced at
// the end: an independent check of the fast pass.
SiteFingerprint ReferenceFingerprint(const std::string& body) {
  uint64_t c2 = 0, c3 = 0, c4 = 0;
  for (size_t i = 0; i < body.size() / 4; ++i) {
    uint64_t w = 0;
    for (int b = 3; b >= 0; --b)
      w = w << 8 | static_cast<unsigned char>(body[4 * i + static_cast<size_t>(b)]);
    c2 += w;
    c3 += (i % 4 + 1) * w;
    c4 += (i % 8 + 1) * w;
  }
  return {static_cast<uint32_t>(body.size()), static_cast<uint32_t>(c2), static_cast<uint32_t>(c3),
          static_cast<uint32_t>(c4)};
}

TEST(ComputeFingerprint, GivesTheDefinedValues) {
  struct Case {
    std::string body;
    SiteFingerprint expected;
  };
  const std::vector<Case> cases = {
      {"abcd", {4, 0x64636261, 0x64636261, 0x64636261}},
      {"abcdefgh", {8, 0xCCCAC8C6, 0x35322F2B, 0x35322F2B}},
      // The fifth word has weight 1 in C3 and 5 in C4.
      {"aaaabbbbccccddddeeee", {20, 0xF0F0F0EF, 0x47474743, 0xDCDCDCD7}},
      // Bytes after the last whole word count only through the length.
      {"abc", {3, 0, 0, 0}},
      {"abcdxyz", {7, 0x64636261, 0x64636261, 0x64636261}},
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SiteFingerprint fingerprint;
    ComputeFingerprint(c.body, fingerprint);
    EXPECT_EQ(fingerprint, c.expected) << c.body;
  }
}

TEST(ComputeFingerprint, MatchesTheWordByWordDefinitionAtEveryLength) {
  // Every length up to and past the 16-word blocks of the fast pass, with
  // every tail, and bytes of 0xFF so that every sum wraps.
  std::mt19937 random(7);
  std::vector<std::string> bodies;
  for (size_t length = 0; length <= 160; ++length) {
    std::string body(length, '\0');
    for (char& c : body) c = static_cast<char>(random());
    bodies.push_back(body);
  }
  bodies.push_back(std::string(40003, '\xFF'));
  std::string large(1 << 20, '\0');
  for (char& c : large) c = static_cast<char>(random());
  bodies.push_back(large);

  for (const std::string& body : bodies) {
    SiteFingerprint fingerprint;
    ComputeFingerprint(body, fingerprint);
    EXPECT_EQ(fingerprint, ReferenceFingerprint(body)) << "length " << body.size();
  }
}

TEST(ComputeFingerprint, ComparesWithTheStoredValues) {
  SiteFingerprint page;
  ComputeFingerprint("abcdefgh", page);

  struct Case {
    const char* what;
    SiteFingerprint stored;
    std::string body;
    FetchResult expected;
  };
  const std::vector<Case> cases = {
      {"none stored yet", {}, "abcdefgh", FetchOk},
      {"same page", page, "abcdefgh", FetchOk},
      {"letter case changed", page, "abcdEfgh", FetchChanged},
      {"one byte longer", page, "abcdefghi", FetchChanged},
      {"tail after the last word changed", ReferenceFingerprint("abcdefgh12"), "abcdefgh34", FetchOk},
      {"only C4 differs", {page.C1, page.C2, page.C3, page.C4 + 1}, "abcdefgh", FetchChanged},
  };
  for (const Case& c : cases) {
    SiteFingerprint fingerprint = c.stored;
    EXPECT_EQ(ComputeFingerprint(c.body, fingerprint), c.expected) << c.what;
    // Always leaves with the body's values.
    EXPECT_EQ(fingerprint, ReferenceFingerprint(c.body)) << c.what;
  }
}

// A page server whose answers the test sets per path. Each request takes the
// next answer of its path; the last one repeats.
class FetchPageTest : public ::testing::Test {
 protected:
  struct Answer {
    std::string body;
    int status = 200;
  };

  void SetUp() override {
    m_net.clock = &m_clock;
    m_net.connectTimeoutSeconds = 5;
    m_net.stallTimeoutSeconds = 5;
    m_net.referenceHost1 = m_net.referenceHost2 = "127.0.0.1:1";
    m_server.server().Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/page");
    });
    m_server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "file:///etc/hostname");
    });
    m_server.server().Get("/loop", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      ++m_hits["/loop"];
      response.set_redirect("/loop");
    });
    // After the fixed routes: the first route that matches answers.
    m_server.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      const size_t index = static_cast<size_t>(m_hits[request.path]++);
      m_lastRequest = request.headers;
      const auto found = m_answers.find(request.path);
      if (found == m_answers.end()) {
        response.status = 404;
        return;
      }
      const std::vector<Answer>& answers = found->second;
      const Answer& answer = answers[std::min(index, answers.size() - 1)];
      response.status = answer.status;
      response.set_content(answer.body, "text/html");
    });
    ASSERT_TRUE(m_server.Start());
  }

  void Serve(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answers);
  }
  void Serve(const std::string& path, const std::string& body) { Serve(path, {Answer{body}}); }

  int Hits(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_hits[path];
  }
  httplib::Headers LastRequest() {
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
  }

  std::string Url(const std::string& path) const { return m_server.BaseUrl() + path; }

  FetchResult Fetch(const std::string& path, SiteFingerprint& fingerprint) {
    return FetchPage(m_net, Url(path), fingerprint);
  }

  test::TestClock m_clock;
  NetContext m_net;
  test::LoopbackHttpServer m_server;
  std::mutex m_mutex;
  std::map<std::string, std::vector<Answer>> m_answers;
  std::map<std::string, int> m_hits;
  httplib::Headers m_lastRequest;
};

TEST_F(FetchPageTest, FirstReadThenSteadyThenChangedPage) {
  const std::string first = "<html><title>Home</title>first version</html>";
  const std::string second = "<html><title>Home</title>second version!</html>";
  struct Step {
    std::string body;
    FetchResult expected;
  };
  const std::vector<Step> steps = {
      {first, FetchOk},        // nothing stored yet: fills the fingerprint
      {first, FetchOk},        // same page
      {second, FetchChanged},  // new content
      {second, FetchOk},       // steady again
      {"<HTML><title>Home</title>second version!</html>", FetchChanged},  // letter case counts
  };
  SiteFingerprint fingerprint;
  for (const Step& step : steps) {
    Serve("/page", step.body);
    EXPECT_EQ(Fetch("/page", fingerprint), step.expected) << step.body;
    EXPECT_EQ(fingerprint, ReferenceFingerprint(step.body)) << step.body;
  }
}

TEST_F(FetchPageTest, TellsUsablePagesFromFailedOnes) {
  struct Case {
    std::string body;
    int status;
    FetchResult expected;
  };
  const std::vector<Case> cases = {
      {"", 200, FetchFailed},
      {"<title>404 not found</title>", 200, FetchFailed},
      {"<html><head><TITLE>404 Not Found</TITLE></head><body>gone</body></html>", 404, FetchFailed},
      {"<html><title>404 NOT FOUND</title></html>", 200, FetchFailed},
      {"<tItLe>404 nOt FoUnD</TiTlE>", 200, FetchFailed},
      // A zero byte reads as a space, so this is the 404 title too.
      {"<title>404\0not found</title>"s, 200, FetchFailed},
      // An error answer is no page, whatever its body.
      {"<html><title>Internal Server Error</title></html>", 500, FetchFailed},
      {"<html><title>Not here</title></html>", 404, FetchFailed},
      {"<html>Service Unavailable</html>", 503, FetchFailed},
      {"<html>Bad Request</html>", 400, FetchFailed},
      {"<html>Gone</html>", 410, FetchFailed},
      {"<html>Not Implemented</html>", 501, FetchFailed},
      // Below 400 the body decides.
      {"<html><title>Not here</title></html>", 200, FetchOk},
      {"<html>a redirect without a place to go</html>", 302, FetchOk},
      {"<html>Non-Authoritative Information</html>", 203, FetchOk},
      {"<title>404 not  found</title>", 200, FetchOk},
      {"<title>404 not found</title >", 200, FetchOk},
  };
  for (const Case& c : cases) {
    Serve("/page", {Answer{c.body, c.status}});
    const SiteFingerprint stored{1, 2, 3, 4};
    SiteFingerprint fingerprint{};
    const FetchResult result = Fetch("/page", fingerprint);
    EXPECT_EQ(result, c.expected) << c.body;
    if (c.expected == FetchFailed) {
      fingerprint = stored;
      EXPECT_EQ(Fetch("/page", fingerprint), FetchFailed);
      EXPECT_EQ(fingerprint, stored) << "a failed fetch leaves the fingerprint alone: " << c.body;
    }
  }
}

TEST_F(FetchPageTest, EachFailedReadKeepsItsReasonAndAPageNone) {
  struct Case {
    std::string body;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"<html>Service Unavailable</html>", 503, "HTTP 503 Service Unavailable"},
      {"<html>oops</html>", 500, "HTTP 500 Internal Server Error"},
      {"", 200, "the page is empty"},
      {"<title>404 Not Found</title>", 200, "the page says \"404 Not Found\""},
      {"<html>fine</html>", 200, ""},
  };
  for (const Case& c : cases) {
    Serve("/page", {Answer{c.body, c.status}});
    SiteFingerprint fingerprint{};
    FetchTiming timing;
    timing.reason = "left from before";
    FetchPage(m_net, Url("/page"), fingerprint, false, nullptr, &timing);
    EXPECT_EQ(timing.reason, c.reason) << c.body;
    EXPECT_EQ(timing.http, c.status) << c.body;
  }
  FetchTiming timing;
  SiteFingerprint fingerprint{};
  EXPECT_EQ(FetchPage(m_net, "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/", fingerprint,
                      false, nullptr, &timing),
            FetchFailed);
  EXPECT_EQ(timing.reason, "connection refused");
  EXPECT_EQ(timing.http, 0);
}

TEST_F(FetchPageTest, ZeroBytesCountAsSpaces) {
  const std::string withZeros = "ab\0d<p>\0\0text</p>\0"s;
  std::string withSpaces = withZeros;
  std::replace(withSpaces.begin(), withSpaces.end(), '\0', ' ');
  Serve("/page", withZeros);
  SiteFingerprint fingerprint;
  EXPECT_EQ(Fetch("/page", fingerprint), FetchOk);
  EXPECT_EQ(fingerprint, ReferenceFingerprint(withSpaces));
  EXPECT_NE(fingerprint, ReferenceFingerprint(withZeros));
}

TEST_F(FetchPageTest, RefreshPageIsReadOnceMoreAfterTwoSeconds) {
  const std::string refresh = R"(<html><META HTTP-EQUIV="Refresh" content="0.1; URL=/"></html>)";
  const std::string page = "<html>the real page</html>";
  const SiteFingerprint stored = ReferenceFingerprint("an older page");

  // The retry gets an ordinary page: it is fingerprinted as usual.
  Serve("/page", {Answer{refresh}, Answer{page}});
  SiteFingerprint fingerprint = stored;
  EXPECT_EQ(Fetch("/page", fingerprint), FetchChanged);
  EXPECT_EQ(fingerprint, ReferenceFingerprint(page));
  EXPECT_EQ(Hits("/page"), 2);
  EXPECT_EQ(m_clock.Pauses(), std::vector<uint32_t>{2000});

  // The retry sees the refresh text again: OK, fingerprint untouched, no
  // third read and the target of the refresh never followed.
  Serve("/again", {Answer{refresh}});
  fingerprint = stored;
  EXPECT_EQ(Fetch("/again", fingerprint), FetchOk);
  EXPECT_EQ(fingerprint, stored);
  EXPECT_EQ(Hits("/again"), 2);
  EXPECT_EQ(Hits("/"), 0);
  EXPECT_EQ(m_clock.Pauses(), (std::vector<uint32_t>{2000, 2000}));

  // A call that is itself the retry does not retry.
  EXPECT_EQ(FetchPage(m_net, Url("/again"), fingerprint, true), FetchOk);
  EXPECT_EQ(Hits("/again"), 3);
  EXPECT_EQ(m_clock.PauseCount(), 2u);
}

// Pages made of the marks' own letters in both cases, pieces of the marks,
// zero bytes and whole marks at any place, judged against the plain
// definition: the page with zero bytes as spaces, folded to lower case,
// contains the mark.
TEST_F(FetchPageTest, FindsTheMarksAnywhereInAnyLetterCase) {
  const std::string notFound = "<title>404 not found</title>";
  const std::string refresh = "<meta http-equiv=\"refresh\" content=\"0.1; url=/\">";
  const auto contains = [](std::string page, const std::string& mark) {
    for (char& c : page) c = c == '\0' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return page.find(mark) != std::string::npos;
  };
  std::mt19937 random(11);
  const auto pick = [&random](size_t count) { return static_cast<size_t>(random() % count); };
  const auto randomCase = [&](std::string text) {
    for (char& c : text) {
      if (pick(2) == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
  };
  const std::string letters = "<>/= \"0.;14titlenofudmahpqrsvcx"s + '\0';

  int failed = 0;
  int retried = 0;
  for (int i = 0; i < 300; ++i) {
    std::string page;
    const size_t pieces = pick(40);
    for (size_t p = 0; p < pieces; ++p) {
      const std::string& mark = pick(2) == 0 ? notFound : refresh;
      switch (pick(8)) {
        case 0: page += randomCase(mark.substr(0, 1 + pick(mark.size() - 1))); break;
        case 1: page += randomCase(mark.substr(pick(mark.size()))); break;
        default: page += randomCase(std::string(1, letters[pick(letters.size())])); break;
      }
    }
    // A whole mark in two pages of three, at the start, the end or inside.
    if (const size_t whole = pick(3); whole < 2) {
      const std::string mark = randomCase(whole == 0 ? notFound : refresh);
      page.insert(pick(3) == 0 ? 0 : pick(page.size() + 1), mark);
    }
    if (page.empty()) page = "x";

    const std::string path = "/marks/" + std::to_string(i);
    Serve(path, page);
    const SiteFingerprint stored{1, 2, 3, 4};
    SiteFingerprint fingerprint = stored;
    const size_t pausesBefore = m_clock.PauseCount();
    const FetchResult result = Fetch(path, fingerprint);
    const bool hasNotFound = contains(page, notFound);
    const bool hasRefresh = !hasNotFound && contains(page, refresh);
    EXPECT_EQ(result, hasNotFound  ? FetchFailed
                      : hasRefresh ? FetchOk
                                   : FetchChanged)
        << testing::PrintToString(page);
    EXPECT_EQ(m_clock.PauseCount() - pausesBefore, hasRefresh ? 1u : 0u) << testing::PrintToString(page);
    EXPECT_EQ(Hits(path), hasRefresh ? 2 : 1) << testing::PrintToString(page);
    std::string spaced = page;
    std::replace(spaced.begin(), spaced.end(), '\0', ' ');
    EXPECT_EQ(fingerprint, hasNotFound || hasRefresh ? stored : ReferenceFingerprint(spaced))
        << testing::PrintToString(page);
    failed += hasNotFound;
    retried += hasRefresh;
  }
  // Both marks turned up often enough for the check to mean something.
  EXPECT_GT(failed, 50);
  EXPECT_GT(retried, 50);
}

TEST_F(FetchPageTest, RedirectsAreFollowedOnlyToHttp) {
  const std::string page = "<html>moved here</html>";
  Serve("/page", page);
  SiteFingerprint fingerprint;
  EXPECT_EQ(Fetch("/redirect", fingerprint), FetchOk);
  EXPECT_EQ(fingerprint, ReferenceFingerprint(page));

  // The answer where the redirect leads is the one that counts.
  Serve("/page", {Answer{"<html>down for maintenance</html>", 503}});
  EXPECT_EQ(Fetch("/redirect", fingerprint), FetchFailed);
  EXPECT_EQ(fingerprint, ReferenceFingerprint(page));

  fingerprint = {};
  EXPECT_EQ(Fetch("/to-file", fingerprint), FetchFailed);
  EXPECT_TRUE(fingerprint.IsEmpty());

  EXPECT_EQ(Fetch("/loop", fingerprint), FetchFailed);
  EXPECT_LE(Hits("/loop"), 11) << "at most 10 redirects are followed";
  EXPECT_TRUE(fingerprint.IsEmpty());
}

TEST_F(FetchPageTest, AddressesThatCannotBeOpenedFail) {
  Serve("/page", "<html>page</html>");
  const std::string hostPort = "127.0.0.1:" + std::to_string(m_server.port());
  const std::vector<std::string> addresses = {
      hostPort + "/page",  // typed without a scheme: none is guessed
      "ftp://" + hostPort + "/page",
      "file:///etc/hostname",
      "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/page",  // refused
      "",
  };
  for (const std::string& address : addresses) {
    SiteFingerprint fingerprint;
    EXPECT_EQ(FetchPage(m_net, address, fingerprint), FetchFailed) << address;
    EXPECT_TRUE(fingerprint.IsEmpty()) << address;
  }
  EXPECT_EQ(Hits("/page"), 0);
}

TEST_F(FetchPageTest, BodyIsReadUpToTheCap) {
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  Serve("/page", big);
  m_net.maxBodyBytes = 20000;
  SiteFingerprint fingerprint;
  EXPECT_EQ(Fetch("/page", fingerprint), FetchOk);
  EXPECT_EQ(fingerprint, ReferenceFingerprint(big.substr(0, 20000)));

  // A page under the cap is read whole, across many chunks.
  m_net.maxBodyBytes = 200000;
  fingerprint = {};
  EXPECT_EQ(Fetch("/page", fingerprint), FetchOk);
  EXPECT_EQ(fingerprint, ReferenceFingerprint(big));
}

TEST_F(FetchPageTest, SendsItsUserAgentAndAsksPastEveryCache) {
  Serve("/page", "<html>page</html>");
  SiteFingerprint fingerprint;
  ASSERT_EQ(Fetch("/page", fingerprint), FetchOk);
  const httplib::Headers seen = LastRequest();
  const auto value = [&](const std::string& name) {
    const auto found = seen.find(name);
    return found == seen.end() ? std::string("(missing)") : found->second;
  };
  EXPECT_EQ(value("User-Agent"), "RidgeSentinel");
  EXPECT_EQ(value("Pragma"), "no-cache");
  EXPECT_EQ(value("Cache-Control"), "no-cache");
}

// Transfers that break off, and bodies that end as they should. Only a body
// that ended normally, or was cut at the cap, is a page; a transfer that
// broke off is a failed read however much arrived. Stalls are ended by the
// stall time-out and drips by the overall limit, both short here.
TEST(FetchPageTransfer, OnlyABodyThatEndedIsAPage) {
  test::TestClock clock;
  NetContext net;
  net.clock = &clock;
  net.connectTimeoutSeconds = 5;
  net.stallTimeoutSeconds = 1;
  net.overallTimeoutSeconds = 3;
  const std::string part = "<html>the first half of a page";
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string closed = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  using Handler = test::RawTcpServer::Handler;
  using enum test::AfterAnswer;
  // Sends the answer, then resets the connection instead of closing it.
  const auto resetAfter = [](std::string answer) -> Handler {
    return [answer](test::RawTcpServer& server, int fd) {
      server.ReadRequest(fd);
      test::RawTcpServer::SendAll(fd, answer);
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    };
  };
  // Headers, then one byte every 400 ms for ten seconds: never a stall,
  // but far beyond the overall limit.
  const Handler drips = [sized](test::RawTcpServer& server, int fd) {
    server.ReadRequest(fd);
    test::RawTcpServer::SendAll(fd, sized);
    for (int i = 0; i < 25 && !server.stopping(); ++i) {
      if (!test::RawTcpServer::SendAll(fd, "x")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  };
  struct Case {
    const char* what;
    Handler handler;
    FetchResult expected;
    std::string page;  // what was fingerprinted
  };
  const std::vector<Case> cases = {
      {"silent after the request", test::AnswerThen("", Silence), FetchFailed, ""},
      {"headers, then silent", test::AnswerThen(sized, Silence), FetchFailed, ""},
      {"half a page, then silent", test::AnswerThen(sized + part, Silence), FetchFailed, ""},
      {"half a page, then hangs up", test::AnswerThen(sized + part, HangUp), FetchFailed, ""},
      {"half a page, then a reset", resetAfter(sized + part), FetchFailed, ""},
      {"hangs up at once", test::AnswerThen("", HangUp), FetchFailed, ""},
      {"chunks, then one that is not hexadecimal",
       test::AnswerThen(chunked + "1e\r\n" + part + "\r\nzz\r\nmore\r\n0\r\n\r\n", Silence), FetchFailed, ""},
      {"chunks, then hangs up before the last", test::AnswerThen(chunked + "1e\r\n" + part + "\r\n", HangUp),
       FetchFailed, ""},
      {"a byte now and then past the overall limit", drips, FetchFailed, ""},
      {"chunks that end as they should",
       test::AnswerThen(chunked + "1e\r\n" + part + "\r\n0\r\n\r\n", Silence), FetchOk, part},
      {"a body that ends with the connection", test::AnswerThen(closed + part, HangUp), FetchOk, part},
  };
  for (const Case& c : cases) {
    test::RawTcpServer server(c.handler);
    ASSERT_TRUE(server.Start());
    SiteFingerprint fingerprint;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FetchPage(net, server.BaseUrl() + "/", fingerprint), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.what;
    EXPECT_EQ(fingerprint, c.page.empty() ? SiteFingerprint{} : ReferenceFingerprint(c.page)) << c.what;
  }
}

}  // namespace
}  // namespace rs
