// Whole passes of the check cycle against servers on loopback addresses of
// 127.0.3.0/24. Probes go to port 80 of a host, so the site hosts and the two
// reference hosts each get a port-80 server of their own there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cycle_parts.h"
#include "engine/fetch.h"
#include "http_server.h"
#include "https_server.h"
#include "internet_test_env.h"
#include "machine_wide_lock.h"
#include "platform/network_status.h"
#include "raw_tcp_server.h"
#include "settings/site_commands.h"

namespace rs {

void PrintTo(const SiteFingerprint& f, std::ostream* os) {
  *os << "{" << f.C1 << ", " << f.C2 << ", " << f.C3 << ", " << f.C4 << "}";
}

namespace {

using test::LoopbackHttpServer;
using test::RecordingAlertSink;
using Notice = RecordingAlertSink::Notice;

SiteFingerprint FingerprintOf(const std::string& body) {
  SiteFingerprint fingerprint;
  ComputeFingerprint(body, fingerprint);
  return fingerprint;
}

// "OK" for a status of the "OK" form, the status itself otherwise.
std::string Shape(const std::string& status) {
  static const std::regex okForm("OK [0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  return std::regex_match(status, okForm) ? "OK" : status;
}

// Serves the body at the path.
void Answer(httplib::Server& server, const std::string& path, const std::string& body) {
  server.Get(path,
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
}

class CheckPassTest : public ::testing::Test, protected test::CycleParts {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_lock.held()) << "another run kept the port-80 servers of 127.0.3.0/24 for a minute";
    m_reference1 = Port80("127.0.3.1", [](httplib::Server& s) { Answer(s, "/", "reference one"); });
    if (!m_reference1) {
      GTEST_SKIP() << "cannot bind port 80 on 127.0.3.1 (needs root, CAP_NET_BIND_SERVICE or a lower "
                      "net.ipv4.ip_unprivileged_port_start); the probes of a host go to its port 80";
    }
    m_reference2 = Port80("127.0.3.2", [](httplib::Server& s) { Answer(s, "/", "reference two"); });
    ASSERT_TRUE(m_reference2);

    settings.ShowAdvert = 1;  // the advert refresh marks the end of every pass
    settings.CheckForChanges = 1;
    settings.SendEmail = 1;
    settings.SmtpServer.Set("mail.example");
    settings.EmailAddress.Set("admin@example.org");
    settings.SenderEmail.Set("monitor@example.org");
    settings.UpdateInterval = 10;
    settings.UpdateMetric.Set("seconds");
    alerts.visible = false;
    net.referenceHost1 = "127.0.3.1";
    net.referenceHost2 = "127.0.3.2";
    hooks.requestMailReport = [this] { ++mailRequests; };
  }

  // A server on port 80 of the address, or null when it cannot be bound.
  static std::unique_ptr<LoopbackHttpServer> Port80(const std::string& host,
                                                    const std::function<void(httplib::Server&)>& routes) {
    auto server = std::make_unique<LoopbackHttpServer>();
    routes(server->server());
    // The library's default also sets SO_REUSEPORT, which would let two
    // servers share the address and split the connections between them.
    server->server().set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server->Start(host, 80)) return nullptr;
    return server;
  }

  // Runs passes until the given number has ended; betweenPasses runs on the
  // cycle's thread after each pass, before the next one.
  void RunPasses(int count, const std::function<void(int pass)>& betweenPasses = {}) {
    int passes = 0;
    hooks.refreshAdvert = [&] {
      ++passes;
      std::vector<std::string> statuses;
      for (int row = 0; row < table.RowCount(); ++row) statuses.push_back(Shape(table.ReadRow(row).status));
      snapshots.push_back(statuses);
      mailLists.push_back(state.mailDownList.Get());
      if (passes == count) {
        state.stopRequested = true;
      } else if (betweenPasses) {
        betweenPasses(passes);
      }
    };
    RunCycle();
    ASSERT_EQ(passes, count);
  }

  // The status of one row after each pass.
  std::vector<std::string> StatusesOf(int row) const {
    std::vector<std::string> column;
    for (const auto& snapshot : snapshots) column.push_back(snapshot.at(static_cast<size_t>(row)));
    return column;
  }

  std::atomic<int> mailRequests{0};
  std::vector<std::vector<std::string>> snapshots;
  std::vector<std::string> mailLists;

 private:
  test::MachineWideLock m_lock{std::filesystem::temp_directory_path() /
                               "ridge-sentinel-127.0.3-port-80.lock"};
  std::unique_ptr<LoopbackHttpServer> m_reference1;
  std::unique_ptr<LoopbackHttpServer> m_reference2;
};

// Serves a different text once a given number of reads is reached; and one
// that differs on every read.
struct PageServer {
  std::atomic<int> onceReads{0};
  std::atomic<int> counterReads{0};
  std::atomic<int> changedRowReads{0};

  static std::string Counter(int n) { return "<html>read number " + std::to_string(n) + "</html>"; }

  void Routes(httplib::Server& s) {
    Answer(s, "/", "host root");
    Answer(s, "/steady", "<html>steady page</html>");
    s.Get("/once", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(++onceReads == 1 ? "<html>before</html>" : "<html>after!</html>", "text/html");
    });
    s.Get("/counter", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Counter(++counterReads), "text/html");
    });
    s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Counter(++changedRowReads), "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><head><TITLE>404 Not Found</TITLE></head></html>", "text/html");
    });
  }
};

TEST_F(CheckPassTest, PassesGiveEveryKindOfSiteItsStatus) {
  PageServer pages;
  const auto site = Port80("127.0.3.10", [&](httplib::Server& s) { pages.Routes(s); });
  ASSERT_TRUE(site);
  // A site on a port of its own whose page is missing while its server
  // answers; nothing listens on port 80 of its host, and that must not count.
  LoopbackHttpServer ownPort;
  Answer(ownPort.server(), "/", "host root");
  Answer(ownPort.server(), "/gone", "");
  ASSERT_TRUE(ownPort.Start("127.0.3.11"));
  const std::string missingOnItsPort = ownPort.BaseUrl() + "/gone";
  const std::string silent = "http://127.0.3.20/";
  const SiteFingerprint heldFingerprint{1, 2, 3, 4};

  enum Row { kSteady, kOnce, kCounter, kMissing, kMissingOnItsPort, kSilent, kHeld };
  table.AppendRow("http://127.0.3.10/steady", "", {});
  table.AppendRow("http://127.0.3.10/once", "", {});
  table.AppendRow("http://127.0.3.10/counter", "", {});
  table.AppendRow("http://127.0.3.10/missing", "", {});
  table.AppendRow(missingOnItsPort, "", {});
  table.AppendRow(silent, "", {});
  table.AppendRow("http://127.0.3.10/held", "CHANGED", heldFingerprint);
  std::vector<FingerprintRef> fingerprints;
  for (int row = 0; row < table.RowCount(); ++row) fingerprints.push_back(table.ReadRow(row).fingerprint);

  // The silent host answers during the second pass only.
  std::unique_ptr<LoopbackHttpServer> revived;
  RunPasses(3, [&](int pass) {
    if (pass == 1) revived = Port80("127.0.3.20", [](httplib::Server& s) { Answer(s, "/", "back again"); });
    if (pass == 2) revived.reset();
  });
  ASSERT_EQ(snapshots.size(), 3u);

  using Statuses = std::vector<std::string>;
  EXPECT_EQ(StatusesOf(kSteady), (Statuses{"OK", "OK", "OK"}));
  EXPECT_EQ(fingerprints[kSteady]->Get(), FingerprintOf("<html>steady page</html>"));
  // Both reads of the second pass saw the new page.
  EXPECT_EQ(StatusesOf(kOnce), (Statuses{"OK", "CHANGED", "CHANGED"}));
  EXPECT_EQ(fingerprints[kOnce]->Get(), FingerprintOf("<html>after!</html>"));
  // The confirmation read never agrees, so the first read stays the stored one.
  EXPECT_EQ(StatusesOf(kCounter), (Statuses{"OK", "OK", "OK"}));
  EXPECT_EQ(fingerprints[kCounter]->Get(), FingerprintOf(PageServer::Counter(1)));
  EXPECT_EQ(pages.counterReads, 5);
  EXPECT_EQ(StatusesOf(kMissing), (Statuses{"Page Not Found", "Page Not Found", "Page Not Found"}));
  EXPECT_EQ(StatusesOf(kMissingOnItsPort), (Statuses{"Page Not Found", "Page Not Found", "Page Not Found"}));
  EXPECT_EQ(StatusesOf(kSilent), (Statuses{"SERVER DOWN", "WAS DOWN", "SERVER DOWN"}));
  // A "CHANGED" row is fetched every pass and never touched.
  EXPECT_EQ(StatusesOf(kHeld), (Statuses{"CHANGED", "CHANGED", "CHANGED"}));
  EXPECT_EQ(fingerprints[kHeld]->Get(), heldFingerprint);
  EXPECT_EQ(pages.changedRowReads, 3);

  // The outage is mailed once; the failure after "WAS DOWN" only gives a notice.
  EXPECT_EQ(mailLists, (std::vector<std::string>{silent, silent, silent}));
  EXPECT_EQ(mailRequests, 1);
  EXPECT_EQ(alerts.Notices(),
            (std::vector<Notice>{{"Server is down:", silent, 30, true},
                                 {"Web page was changed:", "http://127.0.3.10/once", 30, false},
                                 {"Server is down:", silent, 30, true}}));
  EXPECT_EQ(alerts.Signals(),
            (std::vector<AlertEvent>{AlertEvent::DownFlashEvent, AlertEvent::ChangedFlashEvent}));
}

TEST_F(CheckPassTest, ChangesAreGoodReadsWhileCheckingForChangesIsOff) {
  settings.CheckForChanges = 0;
  PageServer pages;
  const auto site = Port80("127.0.3.12", [&](httplib::Server& s) { pages.Routes(s); });
  ASSERT_TRUE(site);
  table.AppendRow("http://127.0.3.12/once", "", {});
  table.AppendRow("http://127.0.3.12/counter", "", {});
  const FingerprintRef once = table.ReadRow(0).fingerprint;
  const FingerprintRef counter = table.ReadRow(1).fingerprint;

  RunPasses(2);
  EXPECT_EQ(snapshots, (std::vector<std::vector<std::string>>{{"OK", "OK"}, {"OK", "OK"}}));
  // No confirmation read: the latest page is stored at once.
  EXPECT_EQ(once->Get(), FingerprintOf("<html>after!</html>"));
  EXPECT_EQ(counter->Get(), FingerprintOf(PageServer::Counter(2)));
  EXPECT_EQ(pages.counterReads, 2);
  EXPECT_TRUE(alerts.Notices().empty());

  // Switched on later, the next pass compares against the latest page.
  settings.CheckForChanges = 1;
  snapshots.clear();
  state.stopRequested = false;
  RunPasses(1);
  EXPECT_EQ(snapshots, (std::vector<std::vector<std::string>>{{"OK", "OK"}}));
  EXPECT_EQ(pages.onceReads, 3);
  EXPECT_EQ(pages.counterReads, 4);
}

TEST_F(CheckPassTest, SilentHostWhileAReferenceHostIsDownIsOnlyNoConnection) {
  net.referenceHost2 = "127.0.3.3";  // nothing listens there
  table.AppendRow("http://127.0.3.21/", "", {});
  table.AppendRow("http://127.0.3.21/", "OK 10:00:00", {});
  RunPasses(1);
  EXPECT_EQ(snapshots, (std::vector<std::vector<std::string>>{{"No Connection", "No Connection"}}));
  EXPECT_TRUE(alerts.Notices().empty());
  EXPECT_TRUE(alerts.Signals().empty());
  EXPECT_EQ(mailLists, std::vector<std::string>{""});
  EXPECT_EQ(mailRequests, 0);
}

// These need no port 80: the servers sit on free ports of 127.0.0.1.
class CheckPassOnAnyPortTest : public ::testing::Test, protected test::CycleParts {
 protected:
  void SetUp() override {
    hooks.saveSites = [this] { ++saves; };
  }

  void Run() {
    RunCycle();
    EXPECT_TRUE(state.checkerFinished);
  }

  // Both reference hosts answer (counted in referenceHits), and mail is
  // configured, so that an outage would be confirmed and mailed.
  bool AnsweringReferencesAndMail() {
    reference.server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++referenceHits;
      res.set_content("reference", "text/plain");
    });
    if (!reference.Start()) return false;
    net.referenceHost1 = net.referenceHost2 = reference.host() + ":" + std::to_string(reference.port());
    settings.SendEmail = 1;
    settings.SmtpServer.Set("mail.example");
    settings.EmailAddress.Set("admin@example.org");
    settings.SenderEmail.Set("monitor@example.org");
    return true;
  }

  std::atomic<int> saves{0};
  LoopbackHttpServer reference;
  std::atomic<int> referenceHits{0};
};

TEST_F(CheckPassOnAnyPortTest, StopDuringAFirstFetchAbandonsTheRowAndThePass) {
  LoopbackHttpServer server;
  std::atomic<int> laterReads{0};
  server.server().Get("/stop", [&](const httplib::Request&, httplib::Response& res) {
    state.stopRequested = true;
    res.set_content("a page unlike the stored one", "text/html");
  });
  server.server().Get("/later", [&](const httplib::Request&, httplib::Response& res) {
    ++laterReads;
    res.set_content("later", "text/html");
  });
  ASSERT_TRUE(server.Start());
  const SiteFingerprint stored{1, 2, 3, 4};
  table.AppendRow(server.BaseUrl() + "/stop", "No Connection", stored);
  table.AppendRow(server.BaseUrl() + "/later", "", {});
  std::memcpy(state.downList.data(), "x.example", 9);
  clock.Advance(int64_t{700} * 1000);  // a save would be due

  Run();
  EXPECT_EQ(table.ReadRow(0).status, "No Connection");
  EXPECT_EQ(table.ReadRow(0).fingerprint->Get(), stored);
  EXPECT_EQ(laterReads, 0);
  EXPECT_EQ(state.mailDownList.Get(), "");
  EXPECT_EQ(std::string(state.downList.data()), "x.example");
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(clock.Pauses().empty());
}

// A stop that comes while a refresh page is read ends the pause before its
// second read, and the second read is not made; the check point after the
// fetch abandons the row as for any other page.
TEST_F(CheckPassOnAnyPortTest, StopDuringARefreshPageEndsThePauseAndSkipsItsSecondRead) {
  LoopbackHttpServer server;
  std::atomic<int> reads{0};
  server.server().Get("/refresh", [&](const httplib::Request&, httplib::Response& res) {
    if (reads++ == 0) state.RequestStop();
    res.set_content(R"(<meta http-equiv="refresh" content="0.1; url=/">)", "text/html");
  });
  ASSERT_TRUE(server.Start());
  table.AppendRow(server.BaseUrl() + "/refresh", "", {});

  Run();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(table.ReadRow(0).status, "");
  EXPECT_TRUE(clock.Pauses().empty()) << "the two seconds before the second read were waited out";
}

TEST_F(CheckPassOnAnyPortTest, RowDeletedDuringItsCheckNeverPairsSitesWrongly) {
  LoopbackHttpServer server;
  std::atomic<int> skippedReads{0};
  server.server().Get("/deleted", [&](const httplib::Request&, httplib::Response& res) {
    table.DeleteRow(0);  // the user deletes the row while it is being read
    res.set_content("deleted page", "text/html");
  });
  server.server().Get("/skipped", [&](const httplib::Request&, httplib::Response& res) {
    ++skippedReads;
    res.set_content("skipped page", "text/html");
  });
  Answer(server.server(), "/last", "last page");
  ASSERT_TRUE(server.Start());
  table.AppendRow(server.BaseUrl() + "/deleted", "", {});
  table.AppendRow(server.BaseUrl() + "/skipped", "", {});
  table.AppendRow(server.BaseUrl() + "/last", "", {});
  const FingerprintRef deleted = table.ReadRow(0).fingerprint;
  clock.SetOnPause([&](uint32_t) { state.stopRequested = true; });

  Run();
  ASSERT_EQ(table.RowCount(), 2);
  // The deleted row's check wrote into its own record, which no row shows.
  EXPECT_EQ(deleted->Get(), FingerprintOf("deleted page"));
  // Index 1 now holds the last row, so the one after the deleted row was
  // skipped this pass; it kept its empty status and fingerprint.
  EXPECT_EQ(skippedReads, 0);
  EXPECT_EQ(table.ReadRow(0).status, "");
  EXPECT_TRUE(table.ReadRow(0).fingerprint->Get().IsEmpty());
  EXPECT_EQ(Shape(table.ReadRow(1).status), "OK");
  EXPECT_EQ(table.ReadRow(1).fingerprint->Get(), FingerprintOf("last page"));
}

// The user edits the address while the check cycle reads the old page: the
// old page's fingerprint must not land in the edited row, or its next check
// reports a change that never happened.
TEST_F(CheckPassOnAnyPortTest, AddressEditedDuringItsFetchKeepsItsFreshRecord) {
  settings.CheckForChanges = 1;
  settings.ShowAdvert = 1;
  LoopbackHttpServer server;
  Answer(server.server(), "/new", "<html>the page the user meant</html>");
  ASSERT_TRUE(server.Start());
  const std::string newAddress = server.BaseUrl() + "/new";
  server.server().Get("/old", [&](const httplib::Request&, httplib::Response& res) {
    OnSiteLabelEdited(table, 0, newAddress);
    res.set_content("<html>the page of the address before the edit</html>", "text/html");
  });
  table.AppendRow(server.BaseUrl() + "/old", "", {});
  const FingerprintRef record = table.ReadRow(0).fingerprint;

  std::vector<std::string> statuses;
  std::vector<SiteFingerprint> fingerprints;
  hooks.refreshAdvert = [&] {
    statuses.push_back(Shape(table.ReadRow(0).status));
    fingerprints.push_back(record->Get());
    if (statuses.size() == 2) state.stopRequested = true;
  };
  Run();
  // The check of the old address found no row for its status either.
  EXPECT_EQ(statuses, (std::vector<std::string>{"", "OK"}));
  EXPECT_EQ(fingerprints,
            (std::vector<SiteFingerprint>{{}, FingerprintOf("<html>the page the user meant</html>")}));
  EXPECT_TRUE(alerts.Notices().empty());
}

// A read that fails once and succeeds a second later is a good read: the
// "OK" form, and the stored fingerprint stays as it was. The second read
// comes after a pause of one second.
TEST_F(CheckPassOnAnyPortTest, FailureThatTheConfirmationReadDoesNotRepeatIsAGoodRead) {
  LoopbackHttpServer server;
  std::atomic<int> reads{0};
  server.server().Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(++reads == 1 ? "" : "<html>here after all</html>", "text/html");
  });
  ASSERT_TRUE(server.Start());
  const SiteFingerprint stored{1, 2, 3, 4};
  table.AppendRow(server.BaseUrl() + "/flaky", "", stored);
  std::vector<int> readsAtPause;
  clock.SetOnPause([&](uint32_t ms) {
    readsAtPause.push_back(reads);
    if (ms == 3000) state.stopRequested = true;
  });
  Run();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(clock.Pauses(), (std::vector<uint32_t>{1000, 3000}));
  EXPECT_EQ(readsAtPause, (std::vector<int>{1, 2}));
  EXPECT_EQ(Shape(table.ReadRow(0).status), "OK");
  EXPECT_EQ(table.ReadRow(0).fingerprint->Get(), stored);
}

// A page that answers with an error status for a while: the error body is
// no page, so the row reads "Page Not Found" meanwhile and its return is no
// change.
TEST_F(CheckPassOnAnyPortTest, ErrorAnswerIsAMissingPageNeverAChange) {
  settings.CheckForChanges = 1;
  settings.ShowAdvert = 1;
  const std::string page = "<html>the page</html>";
  LoopbackHttpServer server;
  std::atomic<int> status{200};
  server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(status == 200 ? page : "<html>Service Unavailable, try later</html>", "text/html");
  });
  Answer(server.server(), "/", "root");
  ASSERT_TRUE(server.Start());
  table.AppendRow(server.BaseUrl() + "/page", "", {});
  const FingerprintRef record = table.ReadRow(0).fingerprint;

  const std::vector<int> statusOfPass = {200, 503, 500, 200};
  std::vector<std::string> statuses;
  std::vector<SiteFingerprint> fingerprints;
  status = statusOfPass[0];
  hooks.refreshAdvert = [&] {
    statuses.push_back(Shape(table.ReadRow(0).status));
    fingerprints.push_back(record->Get());
    if (statuses.size() == statusOfPass.size()) {
      state.stopRequested = true;
    } else {
      status = statusOfPass[statuses.size()];
    }
  };
  Run();
  EXPECT_EQ(statuses, (std::vector<std::string>{"OK", "Page Not Found", "Page Not Found", "OK"}));
  EXPECT_EQ(fingerprints, std::vector<SiteFingerprint>(4, FingerprintOf(page)));
  EXPECT_TRUE(alerts.Notices().empty());
}

// On a network where the built-in reference hosts never answer, the outage
// test asks the hosts the settings name instead, each in place of its
// built-in one; while both are empty nothing changes.
TEST_F(CheckPassOnAnyPortTest, ReferenceHostsOfTheSettingsTakeThePlaceOfTheBuiltInOnes) {
  LoopbackHttpServer builtIn;
  LoopbackHttpServer given1;
  LoopbackHttpServer given2;
  std::atomic<int> hits[3] = {0, 0, 0};
  LoopbackHttpServer* const servers[3] = {&builtIn, &given1, &given2};
  for (int i = 0; i < 3; ++i) {
    servers[i]->server().Get("/", [&hits, i](const httplib::Request&, httplib::Response& res) {
      ++hits[i];
      res.set_content("reference", "text/plain");
    });
    ASSERT_TRUE(servers[i]->Start());
  }
  const auto hostPort = [](const LoopbackHttpServer& server) {
    return server.host() + ":" + std::to_string(server.port());
  };
  const std::string silent = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());

  struct Case {
    const char* name;
    std::string builtIn1, builtIn2, setting1, setting2;
    std::string status;
    std::array<int, 3> hits;  // built-in, first given, second given
  };
  const std::vector<Case> cases = {
      {"unreachable built-in hosts, none given", silent, silent, "", "", "No Connection", {0, 0, 0}},
      {"unreachable built-in hosts, both given",
       silent,
       silent,
       hostPort(given1),
       hostPort(given2),
       "SERVER DOWN",
       {0, 1, 1}},
      {"only the first given", silent, silent, hostPort(given1), "", "No Connection", {0, 1, 0}},
      {"only the second given", hostPort(builtIn), silent, "", hostPort(given2), "SERVER DOWN", {1, 0, 1}},
      {"built-in hosts that answer, none given",
       hostPort(builtIn),
       hostPort(builtIn),
       "",
       "",
       "SERVER DOWN",
       {2, 0, 0}},
      // What the user typed is tried as it is: a host that does not answer
      // confirms nothing, even where the built-in one would.
      {"a given host that does not answer",
       hostPort(builtIn),
       hostPort(builtIn),
       silent,
       "",
       "No Connection",
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& count : hits) count = 0;
    test::CycleParts parts;
    parts.net.referenceHost1 = c.builtIn1;
    parts.net.referenceHost2 = c.builtIn2;
    parts.settings.ReferenceHost1.Set(c.setting1);
    parts.settings.ReferenceHost2.Set(c.setting2);
    parts.table.AppendRow("http://" + silent + "/site", "", {});
    parts.clock.SetOnPause([&](uint32_t ms) {
      if (ms == 3000) parts.state.stopRequested = true;
    });
    parts.RunCycle();
    EXPECT_EQ(parts.table.ReadRow(0).status, c.status);
    EXPECT_EQ((std::array<int, 3>{hits[0], hits[1], hits[2]}), c.hits);
  }
}

// A site whose certificate our verification refuses while its server
// completes every handshake: the server answers, so the page is missing,
// and no outage is tested, confirmed or mailed.
TEST_F(CheckPassOnAnyPortTest, SiteWithARefusedCertificateIsAMissingPageNotAnOutage) {
  test::SelfSignedHttpsServer site;
  ASSERT_NE(site.get(), nullptr) << "openssl could not make a certificate";
  Answer(site.get()->server(), "/page", "<html>a page behind a certificate nobody vouches for</html>");
  ASSERT_TRUE(site.get()->Start());
  ASSERT_TRUE(AnsweringReferencesAndMail());
  table.AppendRow(site.BaseUrl() + "/page", "", {});
  clock.SetOnPause([&](uint32_t ms) {
    if (ms == 3000) state.stopRequested = true;
  });
  Run();
  EXPECT_EQ(table.ReadRow(0).status, "Page Not Found");
  EXPECT_TRUE(table.ReadRow(0).fingerprint->Get().IsEmpty());
  EXPECT_EQ(referenceHits, 0);
  EXPECT_EQ(state.mailDownList.Get(), "");
  EXPECT_TRUE(alerts.Notices().empty());
}

// Addresses the client cannot fetch, while their host serves every other
// row and both reference hosts answer: each is a missing page whose status
// cell says why, never probed, never an outage, never a notice or a mail.
TEST_F(CheckPassOnAnyPortTest, AddressesTheClientCannotFetchAreMissingPagesNotOutages) {
  LoopbackHttpServer site;
  std::atomic<int> siteReads{0};
  std::vector<std::string> targets;
  std::mutex targetsMutex;
  site.server().Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& res) {
    ++siteReads;
    {
      std::lock_guard lock(targetsMutex);
      targets.push_back(request.target);
    }
    res.set_content("<html>served</html>", "text/html");
  });
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(AnsweringReferencesAndMail());

  const std::string hostPort = site.host() + ":" + std::to_string(site.port());
  struct Case {
    std::string address;
    std::string status;  // "OK" for the "OK" form
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"ftp://" + hostPort + "/pub/", "Page Not Found",
       "the address cannot be used (only http and https addresses can be checked, not ftp)"},
      {hostPort + "/page", "Page Not Found",
       "the address cannot be used (the address has no scheme such as http://)"},
      {"http://https://" + hostPort + "/page", "Page Not Found",
       "the address cannot be used (the address holds a second scheme (https://))"},
      {"http://" + hostPort + "/ok with space", "OK", ""},
      {"http://" + hostPort + "/plain", "OK", ""},
  };
  for (const Case& c : cases) table.AppendRow(c.address, "", {});
  clock.SetOnPause([&](uint32_t ms) {
    if (ms == 3000) state.stopRequested = true;
  });
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const int row = static_cast<int>(i);
    EXPECT_EQ(Shape(table.ReadRow(row).status), cases[i].status) << cases[i].address;
    // The reason, then when the check was made.
    const std::string told = table.Detail(row);
    const size_t when = told.find("Last check: ");
    ASSERT_NE(when, std::string::npos) << told;
    EXPECT_EQ(told.substr(0, when), cases[i].detail.empty() ? "" : cases[i].detail + "\n") << cases[i].address;
    EXPECT_EQ(told.size() - when, std::string("Last check: 00:00:00").size()) << told;
  }
  // Only the two usable rows were read, each once; no probe reached the host.
  EXPECT_EQ(siteReads, 2);
  {
    std::lock_guard lock(targetsMutex);
    EXPECT_EQ(targets, (std::vector<std::string>{"/ok%20with%20space", "/plain"}));
  }
  EXPECT_EQ(referenceHits, 0);
  EXPECT_EQ(state.mailDownList.Get(), "");
  EXPECT_TRUE(alerts.Notices().empty());

  // An edit to a usable address takes the reason away with the status.
  ASSERT_TRUE(table.EditAddress(0, [&](const std::string&) { return "http://" + hostPort + "/pub/"; }));
  EXPECT_EQ(table.Detail(0), "");
}

// The faults that all read "Page Not Found" are told apart: each check keeps
// its reason, on the row beside its status and in its history record.
TEST_F(CheckPassOnAnyPortTest, EachFailedCheckKeepsItsReasonOnTheRowAndInItsRecord) {
  net.stallTimeoutSeconds = 1;
  test::SelfSignedHttpsServer ownCertificate;
  ASSERT_NE(ownCertificate.get(), nullptr);
  ownCertificate.get()->server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>own</html>", "text/html");
  });
  ASSERT_TRUE(ownCertificate.get()->Start());
  using enum test::AfterAnswer;
  std::vector<std::unique_ptr<test::RawTcpServer>> servers;
  const auto raw = [&](std::string answer, test::AfterAnswer after) {
    servers.push_back(std::make_unique<test::RawTcpServer>(test::AnswerThen(std::move(answer), after)));
    EXPECT_TRUE(servers.back()->Start());
    return servers.back()->BaseUrl() + "/";
  };
  struct Case {
    std::string address;
    std::string reason;
    int http;
  };
  const std::vector<Case> cases = {
      {raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", Silence),
       "HTTP 500 Internal Server Error", 500},
      {raw("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", Silence),
       "HTTP 503 Service Unavailable", 503},
      {raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", Silence), "timed out after 1 s while reading",
       200},
      {ownCertificate.BaseUrl() + "/", "certificate not trusted (self-signed)", 0},
  };
  std::vector<HistoryRecord> records;
  std::mutex recordsMutex;
  hooks.recordCheck = [&](HistoryRecord record) {
    std::lock_guard lock(recordsMutex);
    records.push_back(std::move(record));
  };
  for (const Case& c : cases) table.AppendRow(c.address, "", {});
  clock.SetOnPause([&](uint32_t ms) {
    if (ms == 3000) state.stopRequested = true;
  });
  Run();
  ASSERT_EQ(records.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int row = static_cast<int>(i);
    EXPECT_EQ(table.ReadRow(row).status, kStatusPageNotFound) << c.address;
    EXPECT_EQ(table.Detail(row).substr(0, c.reason.size() + 1), c.reason + "\n") << table.Detail(row);
    EXPECT_EQ(records[i].detail, c.reason) << c.address;
    EXPECT_EQ(records[i].http, c.http) << c.address;
  }
}

// A row that trusts its site's own certificate reads its page through it;
// when the server presents another one, the row is a missing page that says
// the certificate changed.
TEST_F(CheckPassOnAnyPortTest, ARowTrustsExactlyThePinnedCertificate) {
  test::SelfSignedHttpsServer trusted;
  test::SelfSignedHttpsServer other;
  for (test::SelfSignedHttpsServer* server : {&trusted, &other}) {
    ASSERT_NE(server->get(), nullptr);
    server->get()->server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>intranet</html>", "text/html");
    });
    ASSERT_TRUE(server->get()->Start());
  }
  const std::optional<PresentedCertificate> presented =
      ReadPresentedCertificate(trusted.BaseUrl() + "/", net.Limits());
  ASSERT_TRUE(presented);
  table.Load({{trusted.BaseUrl() + "/", "", {}, {}, presented->sha256},
              {other.BaseUrl() + "/", "", {}, {}, presented->sha256}});
  clock.SetOnPause([&](uint32_t ms) {
    if (ms == 3000) state.stopRequested = true;
  });
  Run();
  EXPECT_EQ(table.ReadRow(0).status.substr(0, 3), "OK ") << table.Detail(0);
  EXPECT_EQ(table.ReadRow(1).status, kStatusPageNotFound);
  EXPECT_EQ(table.Detail(1).substr(0, 20), "certificate changed\n") << table.Detail(1);
}

// A stop while a transfer of the check waits for a stalled server ends the
// transfer, and the row is left as it was at that moment: nothing of the
// cut transfer is written. In the outage test the site's first probe has
// already given the row its "No Connection".
TEST_F(CheckPassOnAnyPortTest, StopDuringAStalledTransferEndsItAndWritesNothing) {
  enum class Step { Empty, HangUp, Stall };
  struct Case {
    const char* name;
    std::vector<Step> site;  // what the site's server does with each connection in turn
    bool referencesStall;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"first fetch", {Step::Stall}, false, "OK 10:00:00"},
      {"confirmation fetch", {Step::Empty, Step::Stall}, false, "OK 10:00:00"},
      {"probe of the site", {Step::Empty, Step::Empty, Step::Stall}, false, "OK 10:00:00"},
      {"probe of a reference host", {Step::Empty, Step::Empty, Step::HangUp}, true, "No Connection"},
      {"last probe of the site",
       {Step::Empty, Step::Empty, Step::HangUp, Step::Stall},
       false,
       "No Connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stalled{false};
    const auto stall = [&stalled](test::RawTcpServer& server, int fd) {
      server.ReadRequest(fd);
      stalled = true;
      server.WaitForPeerClose(fd, 30000);
    };
    std::atomic<size_t> connection{0};
    test::RawTcpServer siteServer([&](test::RawTcpServer& server, int fd) {
      const size_t index = connection++;
      switch (index < c.site.size() ? c.site[index] : Step::HangUp) {
        case Step::Empty:
          server.ReadRequest(fd);
          test::RawTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
          break;
        case Step::HangUp: server.ReadRequest(fd); break;
        case Step::Stall: stall(server, fd); break;
      }
    });
    test::RawTcpServer referenceServer([&](test::RawTcpServer& server, int fd) {
      if (c.referencesStall) return stall(server, fd);
      server.ReadRequest(fd);
      test::RawTcpServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(siteServer.Start());
    ASSERT_TRUE(referenceServer.Start());

    test::CycleParts parts;
    parts.net.stallTimeoutSeconds = 15;
    parts.net.referenceHost1 = parts.net.referenceHost2 =
        "127.0.0.1:" + std::to_string(referenceServer.port());
    parts.settings.CheckForChanges = 1;
    parts.settings.SendEmail = 1;
    parts.settings.SmtpServer.Set("mail.example");
    parts.settings.EmailAddress.Set("admin@example.org");
    parts.settings.SenderEmail.Set("monitor@example.org");
    const SiteFingerprint stored{1, 2, 3, 4};
    parts.table.AppendRow(siteServer.BaseUrl() + "/page", "OK 10:00:00", stored);
    int saves = 0;
    parts.hooks.saveSites = [&] { ++saves; };
    parts.clock.Advance(int64_t{700} * 1000);  // a save would be due

    std::thread cycle([&] { parts.RunCycle(); });
    for (int i = 0; i < 1000 && !stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stalled) << "the check never reached the stalled transfer";
    const auto stopped = std::chrono::steady_clock::now();
    parts.state.RequestStop();
    cycle.join();
    // Without the cancel the transfer waits out its 15-second stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_TRUE(parts.state.checkerFinished);
    EXPECT_EQ(parts.table.ReadRow(0).status, c.status);
    EXPECT_EQ(parts.table.ReadRow(0).fingerprint->Get(), stored);
    EXPECT_EQ(std::string(parts.state.downList.data()), "");
    EXPECT_EQ(parts.state.mailDownList.Get(), "");
    EXPECT_TRUE(parts.alerts.Notices().empty());
    EXPECT_EQ(saves, 0);
  }
}

// Interfaces as the passive connect mode sees them.
std::vector<InterfaceAddress> OnlyLoopback() {
  InterfaceAddress loopback;
  loopback.flags = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
  loopback.family = InterfaceAddress::Family::IPv4;
  loopback.bytes = {127, 0, 0, 1};
  return {loopback};
}
std::vector<InterfaceAddress> LiveNetwork() {
  std::vector<InterfaceAddress> interfaces = OnlyLoopback();
  InterfaceAddress wired;
  wired.flags = IFF_UP | IFF_RUNNING;
  wired.family = InterfaceAddress::Family::IPv4;
  wired.bytes = {192, 168, 1, 20};
  interfaces.push_back(wired);
  return interfaces;
}

// Offline in the passive mode a pass checks no row and changes no status,
// while the hand-off, the save and the wait still run; the normal mode and
// a live network check the rows.
TEST_F(CheckPassOnAnyPortTest, PassiveModeOfflineChecksNoRowButTheRestOfThePassRuns) {
  struct Case {
    const char* name;
    bool passive;
    std::vector<InterfaceAddress> (*interfaces)();
    int reads;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"passive, offline", true, OnlyLoopback, 0, "No Connection"},
      {"passive, online", true, LiveNetwork, 1, "OK"},
      {"normal, offline", false, OnlyLoopback, 1, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CycleParts parts;
    LoopbackHttpServer server;
    std::atomic<int> reads{0};
    server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
      ++reads;
      res.set_content("<html>page</html>", "text/html");
    });
    ASSERT_TRUE(server.Start());
    parts.state.passiveConnect = c.passive;
    parts.net.readInterfaces = c.interfaces;
    parts.settings.SendEmail = 1;
    parts.settings.SmtpServer.Set("mail.example");
    parts.settings.EmailAddress.Set("admin@example.org");
    parts.settings.SenderEmail.Set("monitor@example.org");
    parts.table.AppendRow(server.BaseUrl() + "/", "No Connection", {});
    std::memcpy(parts.state.downList.data(), "x.example", 9);
    int saves = 0;
    int mailRequests = 0;
    parts.hooks.saveSites = [&] { ++saves; };
    parts.hooks.requestMailReport = [&] {
      ++mailRequests;
      parts.clock.Advance(int64_t{700} * 1000);  // the save is due next
    };
    parts.clock.SetOnPause([&](uint32_t) { parts.state.stopRequested = true; });
    parts.RunCycle();
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(Shape(parts.table.ReadRow(0).status), c.status);
    EXPECT_EQ(parts.state.mailDownList.Get(), "x.example");
    EXPECT_EQ(mailRequests, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(parts.clock.Pauses(), std::vector<uint32_t>{3000});
  }
}

}  // namespace
}  // namespace rs
