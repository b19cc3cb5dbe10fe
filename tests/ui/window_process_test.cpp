// The program's exits as whole processes: exit codes, signals, a check cycle
// stuck in a network operation, no display.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "child_process.h"
#include "history/history_log.h"
#include "http_server.h"
#include "other_connection.h"
#include "platform/registry_store.h"
#include "promo/advert_cache.h"
#include "temp_folder.h"
#include "window_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kBound = 30s;  // no child of these tests takes near this long

class WindowProcessTest : public ::testing::Test {
 protected:
  std::filesystem::path StorePath() const { return m_folder / "registry.db"; }

  // A child with its own home ($XDG_CONFIG_HOME is config/ in it).
  ChildProcess::EnvChanges Env() const { return test::OffscreenDesktopEnv(m_folder.path()); }

  bool StartHost(ChildProcess& child, std::vector<std::string> options) {
    options.insert(options.begin(), StorePath().string());
    return child.Start(RS_WINDOW_HOST, options, Env());
  }

  test::TempFolder m_folder;
};

TEST_F(WindowProcessTest, DeclinedTermsEndTheProcessWithCode1AndSaveNothing) {
  test::SeedStore(StorePath(), {.readTerms = 0, .sites = {{"http://127.0.0.1:1/a", "CHANGED", {}}}});
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {"--park-cycle", "--answer", "no"}));
  ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
  EXPECT_TRUE(child.ExitedWith(1)) << child.Describe();
  EXPECT_NE(child.out().find("box: Use of this software requires"), std::string::npos) << child.Describe();
  EXPECT_EQ(child.out().find("running"), std::string::npos) << "the window never ran";
  const test::StoredState stored = test::ReadStore(StorePath());
  EXPECT_EQ(stored.readTerms, 0);
  ASSERT_EQ(stored.sites.size(), 1u);
  EXPECT_EQ(stored.sites[0].status, "CHANGED");
}

TEST_F(WindowProcessTest, TerminationSignalsRunTheExitPathWithoutTheQuestion) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    // "Autorun" on: a close by the user would ask, and the queued No would
    // keep the program running.
    test::SeedStore(
        StorePath(),
        {.autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}, {"http://127.0.0.1:1/b", "", {}}}});
    ChildProcess child;
    ASSERT_TRUE(StartHost(child, {"--park-cycle", "--answer", "no"}));
    ASSERT_TRUE(child.WaitForOutput("running", kBound)) << child.Describe();
    ASSERT_TRUE(child.Signal(signalNumber));
    ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
    EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
    EXPECT_EQ(child.out().find("box:"), std::string::npos) << child.Describe();
    const test::StoredState stored = test::ReadStore(StorePath());
    ASSERT_EQ(stored.sites.size(), 2u);
    EXPECT_EQ(stored.sites[1].address, "http://127.0.0.1:1/b");
  }
}

TEST_F(WindowProcessTest, SignalDuringTheStartIsHandledOnceTheWindowRuns) {
  // The signal comes as soon as its handler is in place, long before the
  // window runs: it waits in the pipe, and the exit path runs once the
  // window does.
  test::SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {"--park-cycle"}));
  ASSERT_TRUE(child.WaitForHandler(SIGTERM, kBound)) << child.Describe();
  ASSERT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  EXPECT_EQ(test::ReadStore(StorePath()).sites.size(), 1u);
}

// Two copies on one store would each save their own list at exit: a second
// start brings the running copy forward and ends without touching the
// store; the guard goes with the process however it ends.
// A second start on the store: it must end at once, without a window, and
// bring the running copy forward.
void ExpectSecondStartForwards(ChildProcess& running, ChildProcess& second) {
  ASSERT_TRUE(second.Wait(kBound)) << second.Describe();
  EXPECT_TRUE(second.ExitedWith(0)) << second.Describe();
  EXPECT_EQ(second.out().find("running"), std::string::npos) << second.Describe();
  EXPECT_TRUE(running.WaitForOutput("forward", kBound)) << running.Describe();
}

TEST_F(WindowProcessTest, ASecondStartOnTheStoreBringsTheFirstForwardAndEnds) {
  test::SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  ChildProcess first;
  ASSERT_TRUE(StartHost(first, {"--park-cycle"}));
  ASSERT_TRUE(first.WaitForOutput("running", kBound)) << first.Describe();
  ChildProcess second;
  ASSERT_TRUE(StartHost(second, {"--park-cycle"}));
  ExpectSecondStartForwards(first, second);

  // Another store is another program's business.
  ChildProcess elsewhere;
  const std::filesystem::path otherStore = m_folder / "other" / "registry.db";
  test::SeedStore(otherStore, {});
  ASSERT_TRUE(elsewhere.Start(RS_WINDOW_HOST, {otherStore.string(), "--park-cycle"}, Env()));
  EXPECT_TRUE(elsewhere.WaitForOutput("running", kBound)) << elsewhere.Describe();

  // Killed outright, the first copy leaves its socket behind but not its lock.
  ASSERT_TRUE(first.Signal(SIGKILL));
  ASSERT_TRUE(first.Wait(kBound));
  EXPECT_TRUE(std::filesystem::exists(StorePath().string() + ".socket"));
  ChildProcess next;
  ASSERT_TRUE(StartHost(next, {"--park-cycle"}));
  ASSERT_TRUE(next.WaitForOutput("running", kBound)) << next.Describe();
  ChildProcess afterNext;
  ASSERT_TRUE(StartHost(afterNext, {"--park-cycle"}));
  ExpectSecondStartForwards(next, afterNext);

  for (ChildProcess* child : {&next, &elsewhere}) {
    ASSERT_TRUE(child->Signal(SIGTERM));
    ASSERT_TRUE(child->Wait(kBound));
    EXPECT_TRUE(child->ExitedWith(0)) << child->Describe();
  }
  EXPECT_EQ(test::ReadStore(StorePath()).sites.size(), 1u);
}

// A listening socket that never accepts: a fetch from it waits for an
// answer that does not come.
class SilentListener {
 public:
  SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (m_connection >= 0) close(m_connection);
    if (m_fd >= 0) close(m_fd);
  }
  int port() const { return m_port; }
  // Takes the first connection, without answering it.
  bool WaitForConnection(std::chrono::milliseconds timeout) {
    pollfd waiting{m_fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
    m_connection = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return m_connection >= 0;
  }

 private:
  int m_fd = -1;
  int m_connection = -1;
  int m_port = 0;
};

TEST_F(WindowProcessTest, CheckCycleStuckInAFetchStillEndsTheProcessCleanly) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string site = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  test::SeedStore(StorePath(), {.sites = {{site, "CHANGED", {9, 9, 9, 9}}}});
  ChildProcess child;
  // The exit wait runs on a test clock, so it gives up at once, whether or
  // not the stop has ended the fetch by then.
  ASSERT_TRUE(StartHost(child, {"--test-clocks", "--stall", "120"}));
  ASSERT_TRUE(listener.WaitForConnection(kBound)) << child.Describe();
  ASSERT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  const test::StoredState stored = test::ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), 1u);
  EXPECT_EQ(stored.sites[0].address, site);
  EXPECT_EQ(stored.sites[0].status, "CHANGED");
  EXPECT_EQ(stored.sites[0].fingerprint, (SiteFingerprint{9, 9, 9, 9}));
}

// On the real clocks, with the program's own stall limit of 30 s: the stop
// ends the fetch in flight, so the exit takes no longer than any other
// instead of the whole exit wait; the row is left as it was.
TEST_F(WindowProcessTest, SigtermDuringAStalledFetchEndsTheProcessAtOnce) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string site = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  test::SeedStore(StorePath(), {.sites = {{site, "", {9, 9, 9, 9}}}});
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {}));
  ASSERT_TRUE(listener.WaitForConnection(kBound)) << child.Describe();
  // The request is in and the fetch waits for its answer.
  std::this_thread::sleep_for(200ms);
  const auto ended = child.TimeToEnd(SIGTERM, kBound);
  ASSERT_TRUE(ended) << child.Describe();
  const std::chrono::duration<double> took = *ended;
  std::printf("exit after SIGTERM during a stalled fetch: %.3f s\n", took.count());
  EXPECT_LT(took, 5s) << "the exit waited for the fetch";
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  const test::StoredState stored = test::ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), 1u);
  EXPECT_EQ(stored.sites[0].status, "");
  EXPECT_EQ(stored.sites[0].fingerprint, (SiteFingerprint{9, 9, 9, 9}));
}

// Started at logon, the check cycle first pauses for two minutes; a stop
// request wakes that pause, so the exit takes no longer than any other
// instead of the whole exit wait.
TEST_F(WindowProcessTest, SigtermDuringTheStartAtLogonPauseEndsAtOnce) {
  test::SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {"--", "boot"}));
  ASSERT_TRUE(child.WaitForOutput("running", kBound)) << child.Describe();
  ASSERT_TRUE(child.Signal(SIGTERM));
  // The exit wait alone would take 20 s.
  ASSERT_TRUE(child.Wait(10s)) << child.Describe();
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  EXPECT_EQ(test::ReadStore(StorePath()).sites.size(), 1u);
}

// Another program holds the store's write lock when SIGTERM comes: the
// exit's save gives up soon, is told as a failed save, and the program ends
// while the lock is still held, its stored list as it was.
TEST_F(WindowProcessTest, SigtermWhileAnotherProgramLocksTheStoreEndsSoon) {
  test::SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "CHANGED", {1, 2, 3, 4}}}});
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {"--park-cycle"}));
  ASSERT_TRUE(child.WaitForOutput("running", kBound)) << child.Describe();
  test::OtherConnection writer(StorePath(), "BEGIN IMMEDIATE; INSERT INTO reg_key VALUES('other');");
  ASSERT_TRUE(writer.ok());
  const auto ended = child.TimeToEnd(SIGTERM, kBound);
  ASSERT_TRUE(ended) << child.Describe();
  const std::chrono::duration<double> took = *ended;
  std::printf("exit after SIGTERM with the store locked: %.3f s\n", took.count());
  EXPECT_LT(took, test::kPromptEnd) << "the exit's save waited for SQLite's whole wait";
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  const std::string told = child.out() + child.err();
  EXPECT_NE(told.find("could not be saved"), std::string::npos) << child.Describe();
  EXPECT_NE(told.find("database is locked"), std::string::npos) << child.Describe();
}

// The history's file is held by another program when SIGTERM comes, with a
// record of the run still to be written: the last write waits for the lock
// only briefly and the program ends while the lock is still held.
TEST_F(WindowProcessTest, SigtermWhileAnotherProgramLocksTheHistoryEndsSoon) {
  test::LoopbackHttpServer server;
  std::promise<void> locked;
  std::shared_future<void> lockTaken = locked.get_future().share();
  std::atomic<int> served{0};
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    // The page is answered once the history is held, so that its record
    // waits to be written.
    lockTaken.wait_for(kBound);
    response.set_content("<p>up</p>", "text/html");
    ++served;
  });
  ASSERT_TRUE(server.Start());
  test::SeedStore(StorePath(), {.sites = {{server.BaseUrl() + "/", "", {}}}});
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {}));
  ASSERT_TRUE(child.WaitForOutput("running", kBound)) << child.Describe();
  const std::filesystem::path history = HistoryLog::FileIn(m_folder / "state");
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!std::filesystem::exists(history) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  test::OtherConnection holder(history, "BEGIN IMMEDIATE; DELETE FROM hours;");
  ASSERT_TRUE(holder.ok());
  locked.set_value();
  while (served.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(served.load(), 1);
  // The check's record reaches the history's queue as the read ends.
  std::this_thread::sleep_for(300ms);
  const auto ended = child.TimeToEnd(SIGTERM, kBound);
  ASSERT_TRUE(ended) << child.Describe();
  const std::chrono::duration<double> took = *ended;
  std::printf("exit after SIGTERM with the history locked: %.3f s\n", took.count());
  EXPECT_LT(took, test::kPromptEnd) << "the exit waited for SQLite's whole wait";
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
}

// SIGTERM after a long run: half an hour of checks every minute on the
// cycle's own clock (its passes follow each other at once), with pages that
// change now and then and their texts kept, the history written, the list
// saved on the way. The exit itself runs on the real clocks.
TEST_F(WindowProcessTest, SigtermAfterALongRunEndsSoon) {
  constexpr int kSites = 40;
  constexpr int kPasses = 30;
  test::LoopbackHttpServer server;
  std::atomic<int> served{0};
  server.server().Get(R"(/page(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    const int page = std::stoi(request.matches[1]);
    const int pass = ++served / kSites;
    // Every page changes every seventh pass or so, each on a pass of its own.
    const int version = (pass + page) / 7;
    response.set_content("<h1>Page " + std::to_string(page) + "</h1><p>version " + std::to_string(version) +
                             "</p>" + std::string(2000, 'x'),
                         "text/html");
  });
  ASSERT_TRUE(server.Start());
  test::StoreSeed seed{.updateInterval = 1, .sites = {}, .checkForChanges = 1};
  for (int i = 0; i < kSites; ++i)
    seed.sites.push_back({server.BaseUrl() + "/page" + std::to_string(i), "", {}});
  test::SeedStore(StorePath(), seed);
  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {"--cycle-clock"}));
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (served.load() < kSites * kPasses && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(served.load(), kSites * kPasses) << child.Describe();
  const auto ended = child.TimeToEnd(SIGTERM, kBound);
  ASSERT_TRUE(ended) << child.Describe();
  const std::chrono::duration<double> took = *ended;
  std::printf("exit after SIGTERM after %d passes over %d sites: %.3f s\n", served.load() / kSites, kSites,
              took.count());
  EXPECT_LT(took, test::kPromptEnd) << "the exit waited for the check cycle";
  EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  const test::StoredState stored = test::ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), static_cast<size_t>(kSites));
  for (const test::SeedSite& site : stored.sites)
    EXPECT_NE(site.fingerprint, SiteFingerprint{}) << site.address;
}

TEST_F(WindowProcessTest, WithoutADisplayTheProgramSaysSoInOneLineAndExits1) {
  struct Case {
    const char* name;
    ChildProcess::EnvChanges display;
  };
  const std::vector<Case> cases = {
      {"nothing set", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
      // A display number nobody serves: the X connection fails inside Qt.
      {"display that cannot be opened", {{"DISPLAY", ":973"}, {"WAYLAND_DISPLAY", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::EnvChanges env = Env();
    env["QT_QPA_PLATFORM"] = std::nullopt;
    for (const auto& [name, value] : c.display) env[name] = value;
    ChildProcess child;
    ASSERT_TRUE(child.Start(RS_PROGRAM, {}, env));
    ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
    EXPECT_TRUE(child.ExitedWith(1)) << child.Describe();
    const std::string& err = child.err();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_NE(err.find("display"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(m_folder / "config")) << "nothing touched";
  }
}

TEST_F(WindowProcessTest, SigtermAtTheTermsPromptDeclinesThem) {
  // The real program with its real message box, which nobody answers.
  ChildProcess child;
  ASSERT_TRUE(child.Start(RS_PROGRAM, {}, Env()));
  ASSERT_TRUE(child.WaitForHandler(SIGTERM, kBound)) << child.Describe();
  ASSERT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
  EXPECT_TRUE(child.ExitedWith(1)) << child.Describe();
  EXPECT_EQ(test::ReadStore(m_folder / "config" / "OrchardGateworks" / "registry.db").readTerms, 0);
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A store folder that another user owns or may write to may hold their
// store: the program says which folder and why, ends with 1 and leaves the
// store as it found it.
TEST_F(WindowProcessTest, AStoreFolderThatIsNotTheUsersAloneEndsTheStartWithABox) {
  struct Case {
    const char* name;
    mode_t mode;
    bool givenAway;
    const char* why;
  };
  const Case cases[] = {
      {"writable by everyone", 0777, false, "(other users can write to it (mode 0777))"},
      {"another user's", 0700, true, "(it belongs to another user (uid "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder home;
    const std::filesystem::path folder = home / "OrchardGateworks";
    const std::filesystem::path store = folder / "registry.db";
    test::SeedStore(store, {.sites = {{"http://127.0.0.1:1/planted", "CHANGED", {1, 2, 3, 4}}}});
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.givenAway && ::chown(folder.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
      std::printf("%s: cannot be planted here, left out\n", c.name);
      continue;
    }
    const std::string before = FileBytes(store);
    ChildProcess child;
    ASSERT_TRUE(child.Start(RS_WINDOW_HOST, {store.string(), "--park-cycle", "--answer", "yes"},
                            test::OffscreenDesktopEnv(home.path())));
    ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
    EXPECT_TRUE(child.ExitedWith(1)) << child.Describe();
    EXPECT_NE(child.out().find("box: The folder of the stored settings and site list cannot be used:\n" +
                               folder.string() + "\n" + c.why),
              std::string::npos)
        << child.Describe();
    EXPECT_NE(child.err().find("the store's folder " + folder.string() + " cannot be used " + c.why),
              std::string::npos)
        << child.Describe();
    EXPECT_EQ(child.out().find("running"), std::string::npos) << "the window never ran";
    EXPECT_EQ(FileBytes(store), before);
    EXPECT_FALSE(std::filesystem::exists(store.string() + ".lock"));
  }
}

// Adverts in the cache that froze the window: an image named by a bare
// path to a FIFO or to standard input, and tables nested 52 deep. The window
// shows each, its event loop runs and SIGTERM ends the program.
TEST_F(WindowProcessTest, AHostileAdvertNeitherHoldsTheWindowNorKeepsOffSigterm) {
  const std::filesystem::path fifo = m_folder / "advert.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string tables;
  for (int i = 0; i < 52; ++i) tables += "<table><tr><td>";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"FIFO as a bare path", "<img src='" + fifo.string() + "'>"},
      {"standard input as a bare path", "<img src='/dev/stdin'>"},
      {"tables nested 52 deep", tables + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.text.size(), kAdvertCacheTextBuffer - 1);
    test::SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
    {
      RegistryStore store(StorePath());
      AdvertState advert;
      advert.title = "Hostile";
      advert.text = c.text;
      advert.link = "http://shop.example/";
      SaveAdvertCache(store, 1, advert, 0);
    }
    ChildProcess child;
    ASSERT_TRUE(StartHost(child, {"--park-cycle"}));
    ASSERT_TRUE(child.WaitForOutput("running", kBound)) << child.Describe();
    ASSERT_TRUE(child.Signal(SIGTERM));
    ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
    EXPECT_TRUE(child.ExitedWith(0)) << child.Describe();
  }
}

// A termination signal while a box of the start-up waits for an answer that
// nobody gives: that box and every later one of the start-up answer No at
// once, and the program ends without writing to the store.
TEST_F(WindowProcessTest, SigtermDuringAnyStartUpBoxEndsTheProgramAndSavesNothing) {
  // The damaged and the locked store are each followed by the terms, as
  // their acceptance could not be read.
  enum class Store { Damaged, Locked, TermsNotAccepted };
  struct Case {
    const char* name;
    Store store;
    const char* box;  // the start of the box's first line
  };
  const Case cases[] = {
      {"damaged store", Store::Damaged, "box: The stored site list could not be read"},
      {"locked store", Store::Locked, "box: The stored settings and site list cannot be read"},
      {"terms", Store::TermsNotAccepted, "box: Use of this software requires"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const std::filesystem::path store = folder / "registry.db";
    std::unique_ptr<test::OtherConnection> lock;
    if (c.store == Store::Damaged) {
      std::ofstream(store, std::ios::binary) << std::string(8192, '\x5a');
    } else {
      test::SeedStore(store, {.readTerms = c.store == Store::TermsNotAccepted ? 0 : 1,
                              .sites = {{"http://127.0.0.1:1/a", "CHANGED", {1, 2, 3, 4}}}});
    }
    const std::string before = FileBytes(store);
    // After the read above: closing any descriptor of the file would drop
    // this process's locks on it.
    if (c.store == Store::Locked) {
      lock = std::make_unique<test::OtherConnection>(store, test::kExclusiveLockSql);
      ASSERT_TRUE(lock->ok());
    }

    ChildProcess child;
    ASSERT_TRUE(child.Start(RS_WINDOW_HOST, {store.string(), "--real-boxes", "--park-cycle"},
                            test::OffscreenDesktopEnv(folder.path())));
    ASSERT_TRUE(child.WaitForOutput(c.box, kBound)) << child.Describe();
    const auto signalled = ChildProcess::Clock::now();
    ASSERT_TRUE(child.Signal(SIGTERM));
    ASSERT_TRUE(child.Wait(5s)) << child.Describe();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(ChildProcess::Clock::now() - signalled);
    RecordProperty(std::string(c.name) + " ms", static_cast<int>(took.count()));
    std::printf("%s: ended %lld ms after SIGTERM\n", c.name, static_cast<long long>(took.count()));
    EXPECT_TRUE(child.ExitedWith(1)) << child.Describe();
    // No other box came after the one the signal ended.
    EXPECT_EQ(child.out().find("box:"), child.out().rfind("box:")) << child.Describe();

    lock.reset();
    if (c.store == Store::Damaged) {
      // The damaged file was set aside as it was; the fresh store holds
      // nothing of this run.
      std::string aside;
      for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().find("damaged") != std::string::npos)
          aside = FileBytes(entry.path());
      EXPECT_EQ(aside, before);
      const test::StoredState stored = test::ReadStore(store);
      EXPECT_EQ(stored.readTerms, 0);
      EXPECT_TRUE(stored.sites.empty());
    } else {
      EXPECT_EQ(FileBytes(store), before) << "the store was written";
    }
  }
}

// A planted link, a file of another user or one that cannot be opened in
// the guard's place: the start says why and does not run on the store, as
// two copies on it would write over each other's changes.
TEST_F(WindowProcessTest, AStartThatCannotTakeTheGuardSaysWhyAndDoesNotRun) {
  test::SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "CHANGED", {}}}});
  const std::string lockPath = StorePath().string() + ".lock";
  std::filesystem::create_symlink(m_folder / "elsewhere", lockPath);
  const std::string before = FileBytes(StorePath());

  ChildProcess child;
  ASSERT_TRUE(StartHost(child, {"--park-cycle", "--answer", "yes"}));
  ASSERT_TRUE(child.Wait(kBound)) << child.Describe();
  EXPECT_TRUE(child.ExitedWith(1)) << child.Describe();
  EXPECT_EQ(child.out().find("running"), std::string::npos) << child.Describe();
  EXPECT_NE(child.out().find("box: The lock that keeps a second copy"), std::string::npos)
      << child.Describe();
  EXPECT_NE(child.err().find(lockPath), std::string::npos) << child.Describe();
  EXPECT_NE(child.err().find("symbolic link"), std::string::npos) << child.Describe();
  EXPECT_FALSE(std::filesystem::exists(m_folder / "elsewhere"));
  EXPECT_EQ(FileBytes(StorePath()), before);

  // Nobody answers its box: a termination signal still ends it.
  ChildProcess unanswered;
  ASSERT_TRUE(StartHost(unanswered, {"--real-boxes"}));
  ASSERT_TRUE(unanswered.WaitForOutput("box: The lock that keeps a second copy", kBound))
      << unanswered.Describe();
  ASSERT_TRUE(unanswered.Signal(SIGTERM));
  ASSERT_TRUE(unanswered.Wait(5s)) << unanswered.Describe();
  EXPECT_TRUE(unanswered.ExitedWith(1)) << unanswered.Describe();
  EXPECT_EQ(FileBytes(StorePath()), before);
}

}  // namespace
}  // namespace rs
