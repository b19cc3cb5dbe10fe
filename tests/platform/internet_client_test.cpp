/*
 * Drives InternetClient against servers on loopback and checks the status, body, cut-offs and
 * failure wording it hands back. The fixture's HTTP server gives the well-formed answers, while
 * raw TCP servers send scripted bytes and then hang up or fall silent. The usual path is to fill
 * InternetLimits, Open a client with them, OpenUrl an address and drain the result with ReadAll.
 * Handlers run beside the test's own thread, so what they change is guarded by m_mutex or read
 * only after the server has stopped.
 */
#include "platform/internet_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "https_server.h"
#include "internet_test_env.h"
#include "raw_tcp_server.h"

namespace rs {
namespace {

// Five seconds is ample on loopback and bounds how long a hanging transfer can hold up the run.
// The other limits keep their defaults.
InternetLimits ShortLimits() {
  InternetLimits limits;
  limits.connectTimeoutSeconds = 5;
  limits.stallTimeoutSeconds = 5;
  return limits;
}

// Everything the body hands out, and whether the last read failed.
struct ReadResult {
  std::string body;
  // Set only when Read returns false. Bytes that came before the failure stay in body, so a test
  // can compare a partial body too.
  bool brokenOff = false;
  size_t largestChunk = 0;
};

// Read has three outcomes: false is a failure, true with got at 0 is the proper end, and true with
// got above 0 is a chunk. A chunk may be shorter than the buffer, so just the first got bytes are
// appended.
ReadResult ReadAll(InternetUrl& url, size_t bufferSize) {
  ReadResult result;
  std::vector<char> buffer(bufferSize);
  size_t got = 0;
  for (;;) {
    if (!url.Read(buffer.data(), buffer.size(), got)) {
      result.brokenOff = true;
      break;
    }
    if (got == 0) break;
    result.largestChunk = std::max(result.largestChunk, got);
    result.body.append(buffer.data(), got);
  }
  return result;
}

class InternetClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes on every run. Random bytes cover values that text
    // handling would damage, and 100000 of them need more than six chunks of 16384.
    std::mt19937 random(3);
    m_body.resize(100000);
    for (char& c : m_body) c = static_cast<char>(random());
    m_server.server().Get("/body", [this](const httplib::Request& request, httplib::Response& r) {
      {
        // The handler runs while the test's thread may hold the same vector. The inner scope lets
        // go of the lock before the answer is filled in.
        std::lock_guard lock(m_mutex);
        m_remotePorts.push_back(request.remote_port);
      }
      r.set_content(m_body, "application/octet-stream");
    });
    // /hop/N costs exactly N redirects: /hop/2 leads to /hop/1, then to /hop/0, which answers. The
    // 500 there can't be mistaken for a redirect's status, and it shows that an error status still
    // counts as an opened url.
    m_server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& r) {
      const int left = std::stoi(request.matches[1]);
      if (left == 0) {
        r.status = 500;
        r.set_content("end of the chain", "text/plain");
      } else {
        r.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    // The target is looked up at each request, so a test can change m_elsewhere between two opens
    // without adding a route.
    m_server.server().Get("/elsewhere", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      r.status = 301;
      r.set_header("Location", m_elsewhere);
    });
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(m_server.Start());
  }

  // EXPECT is used because the ASSERT macros return without a value and so can't stand in a
  // function that returns one.
  std::unique_ptr<InternetClient> Client(const InternetLimits& limits = ShortLimits()) {
    auto client = InternetClient::Open("test agent", limits);
    EXPECT_NE(client, nullptr);
    return client;
  }

  std::string m_body;
  // Where /elsewhere redirects to; guarded by m_mutex.
  std::string m_elsewhere;
  std::mutex m_mutex;
  // The client's port for each /body request, guarded by m_mutex. Two requests with the same port
  // came over the same connection.
  std::vector<int> m_remotePorts;
  // Declared last and therefore destroyed first, while the members its handlers reach through this
  // are still alive.
  test::LoopbackHttpServer m_server;
};

TEST_F(InternetClientTest, BodyComesInChunksOfAtMost16KiB) {
  const auto client = Client();
  // The sizes lie above, at and below a chunk, down to a single byte. The smaller of buffer and
  // chunk must win: 65536 gives chunks of 16384 at most, 1000 gives chunks of 1000.
  for (const size_t bufferSize : {size_t{65536}, size_t{16384}, size_t{1000}, size_t{1}}) {
    const auto url = client->OpenUrl(m_server.BaseUrl() + "/body");
    ASSERT_NE(url, nullptr) << client->LastError();
    EXPECT_EQ(url->StatusCode(), 200);
    const ReadResult read = ReadAll(*url, bufferSize);
    EXPECT_EQ(read.body, m_body) << bufferSize;
    EXPECT_FALSE(read.brokenOff);
    EXPECT_EQ(read.largestChunk, std::min(bufferSize, kInternetChunkBytes));
  }
}

TEST_F(InternetClientTest, OpensOfOneHandleShareTheConnection) {
  const auto client = Client();
  // Each url is a temporary that is gone before the next open, so the connection has been given
  // back by then and can be used again.
  for (int i = 0; i < 3; ++i) ASSERT_NE(client->OpenUrl(m_server.BaseUrl() + "/body"), nullptr);
  std::lock_guard lock(m_mutex);
  ASSERT_EQ(m_remotePorts.size(), 3u);
  EXPECT_EQ(m_remotePorts[0], m_remotePorts[1]);
  EXPECT_EQ(m_remotePorts[1], m_remotePorts[2]);
}

// A connection is never handed from one handle to another, whether the first
// is gone by then or still open.
TEST_F(InternetClientTest, EachHandleHasConnectionsOfItsOwn) {
  // The client is a temporary too, so each pass destroys it before the next one connects. The two
  // clients further down are alive together.
  for (int i = 0; i < 2; ++i) ASSERT_NE(Client()->OpenUrl(m_server.BaseUrl() + "/body"), nullptr);
  const auto first = Client();
  const auto second = Client();
  ASSERT_NE(first->OpenUrl(m_server.BaseUrl() + "/body"), nullptr);
  ASSERT_NE(second->OpenUrl(m_server.BaseUrl() + "/body"), nullptr);
  std::lock_guard lock(m_mutex);
  ASSERT_EQ(m_remotePorts.size(), 4u);
  // Sorting puts equal ports side by side, so adjacent_find reports any pair and not just
  // neighbours in order of arrival.
  std::sort(m_remotePorts.begin(), m_remotePorts.end());
  EXPECT_EQ(std::adjacent_find(m_remotePorts.begin(), m_remotePorts.end()), m_remotePorts.end());
}

TEST_F(InternetClientTest, BodyBeyondTheCapIsNotRead) {
  struct Case {
    size_t cap;
    size_t expected;
  };
  // The caps are one below a chunk, one a single byte past a chunk, one equal to the body and one
  // just above it. What is expected is the smaller of the cap and 100000.
  for (const Case c : {Case{1000, 1000}, Case{16385, 16385}, Case{100000, 100000}, Case{100001, 100000}}) {
    InternetLimits limits = ShortLimits();
    limits.maxBodyBytes = c.cap;
    // The client dies at the end of this statement, so the reads that follow depend on a url being
    // usable after its client is gone.
    const auto url = Client(limits)->OpenUrl(m_server.BaseUrl() + "/body");
    ASSERT_NE(url, nullptr) << c.cap;
    const ReadResult read = ReadAll(*url, kInternetChunkBytes);
    EXPECT_EQ(read.body, m_body.substr(0, c.expected)) << c.cap;
    EXPECT_FALSE(read.brokenOff) << "the cap is an end, not a failure: " << c.cap;
  }
}

TEST_F(InternetClientTest, FollowsAtMostTenRedirects) {
  const auto client = Client();
  // Ten redirects lead from /hop/10 to /hop/0, which is still allowed. /hop/11 would need an
  // eleventh, and then no url is returned at all.
  const auto ten = client->OpenUrl(m_server.BaseUrl() + "/hop/10");
  ASSERT_NE(ten, nullptr) << client->LastError();
  EXPECT_EQ(ten->StatusCode(), 500);
  EXPECT_EQ(ReadAll(*ten, kInternetChunkBytes).body, "end of the chain");

  EXPECT_EQ(client->OpenUrl(m_server.BaseUrl() + "/hop/11"), nullptr);
  // Headers only: the final answer, not the first redirect.
  const auto skipped = client->OpenUrl(m_server.BaseUrl() + "/hop/3", UrlBody::Skip);
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->StatusCode(), 500);
  EXPECT_EQ(ReadAll(*skipped, kInternetChunkBytes).body, "");
}

TEST_F(InternetClientTest, OpensOnlyHttpAndHttps) {
  // A listener that would see any attempt to speak another protocol.
  test::RawTcpServer listener([](test::RawTcpServer&, int) {});
  ASSERT_TRUE(listener.Start());
  const std::string other = "127.0.0.1:" + std::to_string(listener.port());
  const auto client = Client();

  const std::vector<std::string> refused = {
      "file:///etc/hostname",
      "ftp://" + other + "/",
      "dict://" + other + "/d:word",
      "gopher://" + other + "/",
      "telnet://" + other,
      "ldap://" + other + "/",
      "smb://" + other + "/share/file",
      "imap://" + other + "/",
      "tftp://" + other + "/x",
      // No scheme is guessed.
      other + "/",
      "127.0.0.1:" + std::to_string(m_server.port()) + "/body",
      "localhost:" + std::to_string(m_server.port()) + "/body",
      "http:" + std::to_string(m_server.port()) + "/body",
      "",
      // A whole address pasted behind the scheme names no host of its own.
      "http://https://" + other + "/",
  };
  for (const std::string& address : refused) {
    EXPECT_EQ(client->OpenUrl(address), nullptr) << address;
  }
  // The limit on schemes has to hold for redirect targets as well, not just for the address the
  // caller passes in.
  for (const std::string& target :
       std::vector<std::string>{"file:///etc/hostname", "ftp://" + other + "/", "dict://" + other + "/"}) {
    {
      // The lock must be released before OpenUrl: the /elsewhere handler takes the same mutex, and
      // holding it here would leave both sides waiting.
      std::lock_guard lock(m_mutex);
      m_elsewhere = target;
    }
    EXPECT_EQ(client->OpenUrl(m_server.BaseUrl() + "/elsewhere"), nullptr) << "redirect to " << target;
  }
  // A null url could also come from an exchange that failed. No connection at all shows that the
  // addresses were turned down before anything was sent.
  EXPECT_EQ(listener.connections(), 0);

  // The scheme's letter case does not matter.
  EXPECT_NE(client->OpenUrl("HTTP://127.0.0.1:" + std::to_string(m_server.port()) + "/body"), nullptr);
}

TEST_F(InternetClientTest, SendsTheAddressEncodedAsABrowserDoes) {
  std::vector<std::string> targets;
  // The target is recorded as it stood in the request line, since httplib's path is already
  // decoded and would hide the escapes.
  m_server.server().Get(R"(/sent/.*)", [&](const httplib::Request& request, httplib::Response& r) {
    std::lock_guard lock(m_mutex);
    targets.push_back(request.target);
    r.set_content("ok", "text/plain");
  });
  const auto client = Client();
  struct Case {
    std::string typed;
    std::string sent;
  };
  // Characters not allowed in an address are escaped in path and query alike, while an existing
  // %20 stays as it is and does not become %2520.
  const std::vector<Case> cases = {
      {"/sent/ok with space", "/sent/ok%20with%20space"},
      {"/sent/a\"b<c>{d}", "/sent/a%22b%3Cc%3E%7Bd%7D"},
      {"/sent/already%20escaped?q=a b", "/sent/already%20escaped?q=a%20b"},
  };
  for (const Case& c : cases) {
    const auto url = client->OpenUrl(m_server.BaseUrl() + c.typed);
    ASSERT_NE(url, nullptr) << c.typed << ": " << client->LastError();
    EXPECT_EQ(url->StatusCode(), 200);
    // Taken only after OpenUrl has returned, because the handler needs the mutex to answer. The
    // opens run one after another, so the last target belongs to this case.
    std::lock_guard lock(m_mutex);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), c.sent);
  }
}

TEST(InternetClientFaults, OpenMeansTheServerAnswered) {
  InternetLimits limits = ShortLimits();
  // The silent cases wait out this whole time, so it is kept to one second.
  limits.stallTimeoutSeconds = 1;
  struct Case {
    const char* what;
    std::string answer;  // sent after the request
    test::AfterAnswer after;
    // Whether OpenUrl is to return a url. When false, body and brokenOff are not looked at.
    bool opened;
    std::string body;
    bool brokenOff;
  };
  // Announces 100 bytes, more than any case sends after it, so hanging up and falling silent both
  // leave the body incomplete.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // Nothing listens on this port. The first server does answer with its redirect, yet the open
  // must fail because the final one never does.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
  using enum test::AfterAnswer;
  const std::vector<Case> cases = {
      {"complete answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", Silence, true, "gone",
       false},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       Silence, true, "ok", false},
      {"interim answer, then silent", "HTTP/1.1 100 Continue\r\n\r\n", Silence, false, "", false},
      {"hangs up half-way", head + "first part", HangUp, true, "first part", true},
      {"stalls half-way", head, Silence, true, "", true},
      {"hangs up without answer", "", HangUp, false, "", false},
      {"silent", "", Silence, false, "", false},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", HangUp, false, "", false},
      {"redirect that leads nowhere",
       "HTTP/1.1 302 Found\r\nLocation: " + nowhere + "\r\nContent-Length: 0\r\n\r\n", Silence, false, "",
       false},
  };
  for (const Case& c : cases) {
    test::RawTcpServer server(test::AnswerThen(c.answer, c.after));
    ASSERT_TRUE(server.Start());
    const auto client = InternetClient::Open("test agent", limits);
    ASSERT_NE(client, nullptr);
    const auto url = client->OpenUrl(server.BaseUrl() + "/");
    // A 404 counts as opened as much as a 200 does. What decides is a final answer: an interim 100
    // on its own is not enough.
    ASSERT_EQ(url != nullptr, c.opened) << c.what << ": " << client->LastError();
    if (!url) continue;
    const ReadResult read = ReadAll(*url, kInternetChunkBytes);
    EXPECT_EQ(read.body, c.body) << c.what;
    EXPECT_EQ(read.brokenOff, c.brokenOff) << c.what;
  }
}

// A body whose length is not announced grows its buffer as it arrives: read
// whole across many chunks, or cut at the cap like any other.
TEST(InternetClientFaults, BodyOfUnannouncedLengthIsReadWholeOrCutAtTheCap) {
  // More than 18 chunks of 16384 bytes, so the buffer has to grow many times when no length is
  // known beforehand.
  std::string body(300000, '\0');
  std::mt19937 random(5);
  for (char& c : body) c = static_cast<char>(random());
  struct Case {
    size_t cap;
    size_t expected;
  };
  // The first cap is 67108864 bytes, far above the body, so everything arrives. The other two cut
  // it at the cap.
  for (const Case c : {Case{size_t{64} << 20, 300000}, Case{100000, 100000}, Case{16384, 16384}}) {
    // Without a Content-Length the closing of the connection is what marks the end of the body, so
    // hanging up is a proper end here.
    test::RawTcpServer server(
        test::AnswerThen("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, test::AfterAnswer::HangUp));
    ASSERT_TRUE(server.Start());
    InternetLimits limits = ShortLimits();
    limits.maxBodyBytes = c.cap;
    const auto client = InternetClient::Open("test agent", limits);
    ASSERT_NE(client, nullptr);
    const auto url = client->OpenUrl(server.BaseUrl() + "/");
    ASSERT_NE(url, nullptr) << client->LastError();
    // The whole body is already there when OpenUrl returns. Looking at it through Body() uses
    // nothing up: the reads below still start at the first byte.
    EXPECT_FALSE(url->BrokenOff()) << c.cap;
    EXPECT_EQ(std::string(url->Body().data(), url->Body().size()), body.substr(0, c.expected)) << c.cap;
    const ReadResult read = ReadAll(*url, kInternetChunkBytes);
    EXPECT_EQ(read.body, body.substr(0, c.expected)) << c.cap;
  }
}

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  // A null value removes the variable. The old value is copied into a string because the pointer
  // from getenv may not survive the setenv that follows.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty m_old means the variable did not exist, which differs from one set to an empty
  // string, so it is removed again.
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  // A copy would restore the variable a second time, possibly after someone else has changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object. The uses here pass string
  // literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(InternetClientProxy, ProxyComesFromTheEnvironment) {
  std::string requestSeen;
  test::RawTcpServer proxy([&](test::RawTcpServer& s, int fd) {
    requestSeen = s.ReadRequest(fd);
    test::RawTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
  });
  ASSERT_TRUE(proxy.Start());
  // setenv copies the value, so the temporary string from BaseUrl() may go at the end of this
  // statement.
  const ScopedEnv proxyVar("http_proxy", proxy.BaseUrl().c_str());
  // libcurl reads both spellings, and a matching entry in either would send the request past the
  // proxy.
  const ScopedEnv noProxy("no_proxy", nullptr);
  const ScopedEnv noProxyUpper("NO_PROXY", nullptr);

  // The host is never resolved: the proxy is asked for the whole address.
  const auto client = InternetClient::Open("test agent", ShortLimits());
  ASSERT_NE(client, nullptr);
  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy.
  const auto url = client->OpenUrl("http://sentinel.invalid/page");
  ASSERT_NE(url, nullptr) << client->LastError();
  EXPECT_EQ(ReadAll(*url, kInternetChunkBytes).body, "via proxy");
  // The proxy's handler writes requestSeen without a lock, so the proxy is stopped before the
  // string is read.
  proxy.Stop();
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(requestSeen.rfind("GET http://sentinel.invalid/page HTTP/1.1\r\n", 0), 0u) << requestSeen;
  EXPECT_NE(requestSeen.find("User-Agent: test agent\r\n"), std::string::npos) << requestSeen;
}

TEST(InternetClientCancel, ASetFlagEndsAWaitingTransfer) {
  std::atomic<bool> cancel{false};
  InternetLimits limits;
  // Both time-outs are far longer than the test may take, so neither can be what ends the
  // transfer.
  limits.connectTimeoutSeconds = 60;
  limits.stallTimeoutSeconds = 60;
  // The limits hold just a pointer, so the flag is declared before the client and outlives it.
  limits.cancel = &cancel;
  test::RawTcpServer server(test::AnswerThen("", test::AfterAnswer::Silence));
  ASSERT_TRUE(server.Start());
  const auto client = InternetClient::Open("test agent", limits);
  ASSERT_NE(client, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // An EXPECT, so the join below is reached even on failure. Leaving the scope with an unjoined
  // thread would end the whole program.
  EXPECT_EQ(client->OpenUrl(server.BaseUrl() + "/"), nullptr);
  setter.join();
  // Far below the stall time-out: the flag ended it, not the silence.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A loopback listener whose accept queue is full: the kernel drops further
// connection requests, so a connect to it stays under way until the client
// gives up.
class FullListener {
 public:
  // Any failing step leaves port() at 0, so a caller has one value to check before using the
  // listener.
  FullListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    // The address goes in with port 0, so the kernel picks a free one and getsockname writes it
    // back. The connect below uses that same address.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 0) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
    // The one connection the queue holds, never accepted.
    m_fillerFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the handshake by itself, so this connect succeeds although nobody calls
    // accept.
    if (m_fillerFd < 0 || connect(m_fillerFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      m_port = 0;
  }
  ~FullListener() {
    if (m_fillerFd >= 0) close(m_fillerFd);
    if (m_listenFd >= 0) close(m_listenFd);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return m_port; }

 private:
  int m_listenFd = -1;
  int m_fillerFd = -1;
  int m_port = 0;
};

// Wherever a transfer waits, a set flag ends it within a few of the watch's
// 50 ms looks, far sooner than libcurl's own wait of up to a second; and a
// body cut short by it is never taken for a whole one, not even one whose
// end only the closing of the connection would tell.
TEST(InternetClientCancel, ASetFlagEndsTheTransferAtOnceWhereverItWaits) {
  using std::chrono::steady_clock;
  struct Case {
    const char* what;
    std::string answer;  // empty with connectStalls
    bool connectStalls;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"connect under way", "", true, false},
      {"request unanswered", "", false, false},
      {"body stalled half-way", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part", false, true},
      {"body of unannounced length stalled", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst part", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FullListener listener;
    test::RawTcpServer server(test::AnswerThen(c.answer, test::AfterAnswer::Silence));
    // Stays 0 when either the listener or the server could not be set up, so one check covers
    // both.
    int port = 0;
    if (c.connectStalls) {
      port = listener.port();
    } else if (server.Start()) {
      port = server.port();
    }
    ASSERT_NE(port, 0);
    std::atomic<bool> cancel{false};
    InternetLimits limits;
    limits.connectTimeoutSeconds = 60;
    limits.stallTimeoutSeconds = 60;
    limits.cancel = &cancel;
    const auto client = InternetClient::Open("test agent", limits);
    ASSERT_NE(client, nullptr);
    steady_clock::time_point setAt;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Noted before the flag is set, so a transfer ended by the flag can't seem to end before
      // setAt. It is a plain variable, read only after the join.
      setAt = steady_clock::now();
      cancel = true;
    });
    const auto url = client->OpenUrl("http://127.0.0.1:" + std::to_string(port) + "/");
    const steady_clock::time_point ended = steady_clock::now();
    setter.join();
    // Holds for the body cases as well: OpenUrl itself waits for the body, and does not return
    // once the headers are in.
    EXPECT_GE(ended, setAt) << "the transfer did not wait: " << client->LastError();
    // Half a second leaves room for several looks at the flag, yet stays below the second libcurl
    // may wait by itself.
    EXPECT_LT(ended - setAt, std::chrono::milliseconds(500));
    ASSERT_EQ(url != nullptr, c.opened) << client->LastError();
    if (url) {
      EXPECT_TRUE(url->BrokenOff());
    }
  }
}

// Having a flag to watch must not disturb a transfer as long as the flag is false.
TEST(InternetClientCancel, AnUnsetFlagChangesNothing) {
  std::atomic<bool> cancel{false};
  InternetLimits limits = ShortLimits();
  limits.cancel = &cancel;
  test::RawTcpServer server(
      test::AnswerThen("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", test::AfterAnswer::HangUp));
  ASSERT_TRUE(server.Start());
  const auto client = InternetClient::Open("test agent", limits);
  ASSERT_NE(client, nullptr);
  const auto url = client->OpenUrl(server.BaseUrl() + "/");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(ReadAll(*url, kInternetChunkBytes).body, "ok");
}

}  // namespace
}  // namespace rs

namespace rs {
namespace {

// Why a read got no page, as the user is told: a table of faults on
// loopback, each with the reason it ends with.
TEST(InternetClientReasons, EachFailureIsToldInWords) {
  InternetLimits limits = ShortLimits();
  limits.connectTimeoutSeconds = 1;
  limits.stallTimeoutSeconds = 1;
  struct Case {
    const char* what;
    std::string answer;  // sent after the request
    test::AfterAnswer after;
    std::string reason;  // the failure's, the status's or the broken body's
  };
  // Each filler line is 1012 bytes, so 1037 of them take the text past 1048576 bytes. No blank
  // line follows, so the headers never end.
  std::string hugeHeaders = "HTTP/1.1 200 OK\r\n";
  while (hugeHeaders.size() < (size_t{1} << 20)) hugeHeaders += "X-Filler: " + std::string(1000, 'a') + "\r\n";
  using enum test::AfterAnswer;
  const std::vector<Case> cases = {
      {"server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", Silence,
       "HTTP 500 Internal Server Error"},
      {"maintenance in the server's words", "HTTP/1.1 503 Down For Maintenance\r\nContent-Length: 0\r\n\r\n",
       Silence, "HTTP 503 Down For Maintenance"},
      {"a status without its phrase", "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", Silence,
       "HTTP 503 Service Unavailable"},
      {"stalls half-way", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", Silence,
       "timed out after 1 s while reading"},
      {"hangs up half-way", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", HangUp,
       "the connection broke off while reading"},
      {"silent", "", Silence, "no answer within 1 s of the request"},
      {"hangs up without an answer", "", HangUp, "the server closed the connection without an answer"},
      {"headers without end", hugeHeaders, HangUp, "answer too large"},
  };
  for (const Case& c : cases) {
    test::RawTcpServer server(test::AnswerThen(c.answer, c.after));
    ASSERT_TRUE(server.Start());
    const auto client = InternetClient::Open("test agent", limits);
    ASSERT_NE(client, nullptr);
    const auto url = client->OpenUrl(server.BaseUrl() + "/");
    // After a successful open this must be empty. The words then come from the url: the reason for
    // a broken body, otherwise the status line's text.
    std::string told = client->FailureReason();
    if (url) {
      EXPECT_TRUE(told.empty()) << c.what;
      ReadAll(*url, kInternetChunkBytes);
      told = url->BrokenOff() ? url->BrokenOffReason() : url->StatusText();
    }
    EXPECT_EQ(told, c.reason) << c.what;
  }

  // One client meets three failures in a row, so each must replace the reason left by the one
  // before.
  const auto client = InternetClient::Open("test agent", limits);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->OpenUrl("http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/"), nullptr);
  EXPECT_EQ(client->FailureReason(), "connection refused");
  FullListener full;
  ASSERT_NE(full.port(), 0);
  // Here the connection itself never comes about, so the wording lacks the "of the request" used
  // for a server that accepts and stays silent.
  EXPECT_EQ(client->OpenUrl("http://127.0.0.1:" + std::to_string(full.port()) + "/"), nullptr);
  EXPECT_EQ(client->FailureReason(), "no answer within 1 s");
  EXPECT_EQ(client->OpenUrl("127.0.0.1/"), nullptr);
  EXPECT_EQ(client->FailureReason(), "the address cannot be used (the address has no scheme such as http://)");
}

// A site's own certificate: refused as self-signed until it is pinned, then
// taken whatever its issuer, and another certificate is refused as changed.
TEST(InternetClientReasons, APinnedCertificateIsTakenAndAnotherOneRefused) {
  // Two servers with a certificate each, so that pinning the first one's leaves the second as the
  // changed one.
  test::SelfSignedHttpsServer first;
  test::SelfSignedHttpsServer second;
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr);
  for (test::SelfSignedHttpsServer* server : {&first, &second}) {
    server->get()->server().Get("/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("own certificate", "text/plain");
    });
    ASSERT_TRUE(server->get()->Start());
  }
  InternetLimits limits = ShortLimits();
  {
    const auto client = InternetClient::Open("test agent", limits);
    EXPECT_EQ(client->OpenUrl(first.BaseUrl() + "/"), nullptr);
    EXPECT_EQ(client->FailureReason(), "certificate not trusted (self-signed)");
    EXPECT_TRUE(client->CertificateRefused());
  }

  std::string failure;
  // The limits hold no pin yet: the certificate can be read although an ordinary open has just
  // refused it. This is how a caller gets the value to pin.
  const std::optional<PresentedCertificate> presented =
      ReadPresentedCertificate(first.BaseUrl() + "/", limits, &failure);
  ASSERT_TRUE(presented) << failure;
  EXPECT_NE(presented->subject.find("CN=127.0.0.1"), std::string::npos) << presented->subject;
  EXPECT_EQ(presented->issuer, presented->subject) << "self-signed";
  EXPECT_FALSE(presented->validFrom.empty());
  EXPECT_FALSE(presented->validUntil.empty());
  // The 32 bytes of a SHA-256 as two hex digits each, with 31 colons between them, make 95
  // characters.
  ASSERT_EQ(presented->sha256.size(), 32u * 3 - 1);

  limits.pinnedCertificate = presented->sha256;
  const auto pinned = InternetClient::Open("test agent", limits);
  const auto url = pinned->OpenUrl(first.BaseUrl() + "/");
  ASSERT_NE(url, nullptr) << pinned->FailureReason();
  EXPECT_EQ(ReadAll(*url, kInternetChunkBytes).body, "own certificate");
  // The same client that has just accepted the first server refuses this one, so a pin does not
  // switch off checking in general.
  EXPECT_EQ(pinned->OpenUrl(second.BaseUrl() + "/"), nullptr);
  EXPECT_EQ(pinned->FailureReason(), "certificate changed");
  // Letter case and colons do not matter to the pin.
  limits.pinnedCertificate = NormalisedFingerprint(presented->sha256);
  EXPECT_NE(InternetClient::Open("test agent", limits)->OpenUrl(first.BaseUrl() + "/"), nullptr);
}

}  // namespace
}  // namespace rs
