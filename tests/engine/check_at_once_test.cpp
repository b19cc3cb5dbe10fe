// Rows checked at once ("ParallelChecks" above 1) against pages on loopback:
// each row ends as its own check would leave it, one host never takes more
// than two transfers, a stop ends every transfer, the reference hosts are
// asked once for rows failing together, and a row asked for meanwhile takes
// the next free slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cycle_parts.h"
#include "engine/fetch.h"
#include "http_server.h"

namespace rs {
namespace {

using test::LoopbackHttpServer;

// Bounds every wait of a test for what the cycle does; only a fault makes
// one run out.
constexpr auto kEventBound = std::chrono::seconds(20);

// Refused at once on every loopback address.
std::string DeadSite(int host) {
  return "http://127.0.0." + std::to_string(host) + ":1/";
}

std::string Shape(const std::string& status) {
  static const std::regex okForm("OK [0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  return std::regex_match(status, okForm) ? "OK" : status;
}

SiteFingerprint FingerprintOf(const std::string& body) {
  SiteFingerprint fingerprint;
  ComputeFingerprint(body, fingerprint);
  return fingerprint;
}

// Transfers in flight at a server, by the group a handler names, with the
// most seen at once; handlers can hold their answer until the test lets go.
class InFlight {
 public:
  // Counts the request in until Leave(); answers how many of the group are
  // in now.
  int Enter(const std::string& group) {
    std::lock_guard lock(m_mutex);
    const int now = ++m_now[group];
    m_most[group] = std::max(m_most[group], now);
    m_arrivals.push_back(group);
    m_changed.notify_all();
    return now;
  }
  void Leave(const std::string& group) {
    std::lock_guard lock(m_mutex);
    --m_now[group];
    m_changed.notify_all();
  }
  // Waits until the group has had `count` in flight at once, or the bound
  // runs out. (Those in flight now may have left again by the time a
  // waiter wakes.)
  bool WaitFor(const std::string& group, int count, std::chrono::milliseconds bound = kEventBound) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_most[group] >= count; });
  }
  // Holds the caller until Release(), or the bound runs out.
  void Hold() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, kEventBound, [&] { return m_released; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  int Most(const std::string& group) {
    std::lock_guard lock(m_mutex);
    return m_most[group];
  }
  std::vector<std::string> Arrivals() {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, int> m_now;
  std::map<std::string, int> m_most;
  std::vector<std::string> m_arrivals;
  bool m_released = false;
};

// A cycle checking up to 16 rows at once, for one pass (the advert refresh
// marks its end), against a server with room for many handlers at once.
class CheckAtOnceTest : public ::testing::Test, protected test::CycleParts {
 protected:
  CheckAtOnceTest() {
    settings.ParallelChecks = 16;
    settings.ShowAdvert = 1;
    settings.CheckForChanges = 1;
    settings.SendEmail = 1;
    settings.SmtpServer.Set("mail.example");
    settings.EmailAddress.Set("admin@example.org");
    settings.SenderEmail.Set("monitor@example.org");
    alerts.visible = false;
    hooks.refreshAdvert = [this] {
      if (++passes == passesToRun) state.stopRequested = true;
    };
    for (auto* s : {&server, &other}) {
      s->server().new_task_queue = [] { return new httplib::ThreadPool(40); };
      s->server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
        ++rootReads;
        res.set_content("host root", "text/html");
      });
    }
  }

  void StartServers() {
    ASSERT_TRUE(server.Start("127.0.0.1"));
    ASSERT_TRUE(other.Start("127.0.0.2"));
    // Both reference hosts answer, so a silent site is down.
    net.referenceHost1 = net.referenceHost2 = "127.0.0.2:" + std::to_string(other.port());
  }

  std::string At(const std::string& path) const { return server.BaseUrl() + path; }

  std::vector<std::string> Statuses() {
    std::vector<std::string> statuses;
    for (int row = 0; row < table.RowCount(); ++row) statuses.push_back(Shape(table.ReadRow(row).status));
    return statuses;
  }

  LoopbackHttpServer server;
  LoopbackHttpServer other;
  InFlight inFlight;
  std::atomic<int> rootReads{0};
  int passes = 0;
  int passesToRun = 1;
};

// Pages of every kind in one list: each row ends with the status its own
// check gives it, while the slow pages are read together.
TEST_F(CheckAtOnceTest, RowsOfEveryKindEndWithTheirOwnStatus) {
  constexpr int kSlow = 4;
  server.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>fast</html>", "text/html");
  });
  // Each slow page on a host of its own, answering once every slow page is
  // being read.
  std::vector<std::unique_ptr<LoopbackHttpServer>> slow;
  for (int i = 0; i < kSlow; ++i) {
    auto& s = *slow.emplace_back(std::make_unique<LoopbackHttpServer>());
    s.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      inFlight.Enter("slow");
      inFlight.WaitFor("slow", kSlow);
      inFlight.Leave("slow");
      res.set_content("<html>slow</html>", "text/html");
    });
    ASSERT_TRUE(s.Start("127.0.0." + std::to_string(51 + i)));
  }
  // Sends nothing until the stall limit ends the read; the host answers.
  other.server().Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
    inFlight.Hold();
    res.set_content("<html>too late</html>", "text/html");
  });
  net.stallTimeoutSeconds = 1;
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>no such page</html>", "text/html");
  });
  server.server().Get("/changed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>the new text</html>", "text/html");
  });
  std::atomic<int> changingReads{0};
  server.server().Get("/changing", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>read " + std::to_string(++changingReads) + "</html>", "text/html");
  });
  StartServers();

  struct Row {
    std::string address;
    SiteFingerprint stored;
    std::string expected;
  };
  const SiteFingerprint old = FingerprintOf("<html>the old text</html>");
  std::vector<Row> rows = {
      {At("/fast"), {}, "OK"},
      {At("/missing"), {}, "Page Not Found"},
      {At("/changed"), old, "CHANGED"},
      {At("/changing"), old, "OK"},
      {DeadSite(21), {}, "SERVER DOWN"},
  };
  for (const auto& s : slow) rows.push_back({s->BaseUrl() + "/slow", {}, "OK"});
  rows.push_back({other.BaseUrl() + "/stalled", {}, "Page Not Found"});
  for (const Row& row : rows) table.AppendRow(row.address, "", row.stored);

  RunCycle();
  inFlight.Release();
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(row.expected);
  EXPECT_EQ(Statuses(), expected);
  EXPECT_EQ(inFlight.Most("slow"), kSlow) << "the slow pages were read one after another";
  // A change the second read does not repeat keeps the stored fingerprint.
  EXPECT_EQ(table.ReadRow(3).fingerprint->Get(), old);
  EXPECT_EQ(table.ReadRow(2).fingerprint->Get(), FingerprintOf("<html>the new text</html>"));
  EXPECT_EQ(state.mailDownList.Get(), "http://127.0.0.21:1/");
}

// However many checks run at once, one host gets at most two transfers at
// a time, whatever the letter case of its name.
TEST_F(CheckAtOnceTest, OneHostNeverTakesMoreThanTwoTransfers) {
  server.server().Get(R"(/page/\d+)", [this](const httplib::Request&, httplib::Response& res) {
    // A third transfer would come while these two are held.
    if (inFlight.Enter("host") < 3) inFlight.WaitFor("host", 3, std::chrono::milliseconds(200));
    inFlight.Leave("host");
    res.set_content("<html>page</html>", "text/html");
  });
  other.server().Get(R"(/page/\d+)", [this](const httplib::Request&, httplib::Response& res) {
    inFlight.Enter("other");
    inFlight.Leave("other");
    res.set_content("<html>page</html>", "text/html");
  });
  StartServers();
  const std::string port = std::to_string(server.port());
  for (int i = 0; i < 6; ++i) {
    table.AppendRow((i % 2 ? "http://LocalHost:" : "http://localhost:") + port + "/page/" + std::to_string(i), "",
                    {});
  }
  for (int i = 0; i < 3; ++i) table.AppendRow(other.BaseUrl() + "/page/" + std::to_string(i), "", {});

  RunCycle();
  EXPECT_EQ(inFlight.Most("host"), 2);
  EXPECT_EQ(Statuses(), std::vector<std::string>(9, "OK"));
}

// One check at a time gives the one-row-after-the-other pass: the pages are
// read in row order, never two at once, each row's confirmation read right
// after its first.
TEST_F(CheckAtOnceTest, OneAtATimeReadsTheRowsInTheirOrder) {
  std::atomic<int> reads{0};
  server.server().Get(R"(/page/(\d))", [&](const httplib::Request& request, httplib::Response& res) {
    inFlight.Enter("all");
    inFlight.Enter(request.path);
    inFlight.Leave("all");
    // Every page reads differently each time, so that each row reads twice.
    res.set_content("<html>" + std::to_string(++reads) + "</html>", "text/html");
  });
  StartServers();
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "/page/" + std::to_string(i);
    table.AppendRow(server.BaseUrl() + path, "", FingerprintOf("old"));
    expected.insert(expected.end(), {"all", path, "all", path});
  }
  settings.ParallelChecks = 1;

  RunCycle();
  EXPECT_EQ(inFlight.Arrivals(), expected);
  EXPECT_EQ(inFlight.Most("all"), 1);
  // The advert start wait's one pause, then one confirmation pause a row.
  EXPECT_EQ(clock.Pauses(), (std::vector<uint32_t>{2000, 1000, 1000, 1000, 1000, 1000, 1000}));
}

// A stop while many pages are being read ends every transfer: the cycle
// ends with no row written, though no server ever answers.
TEST_F(CheckAtOnceTest, AStopEndsEveryTransferInFlight) {
  constexpr int kHosts = 6;
  StartServers();
  // Two rows on each of six hosts, so that all twelve are read at once.
  std::vector<std::unique_ptr<LoopbackHttpServer>> held;
  for (int host = 0; host < kHosts; ++host) {
    auto& s = *held.emplace_back(std::make_unique<LoopbackHttpServer>());
    s.server().new_task_queue = [] { return new httplib::ThreadPool(4); };
    s.server().Get(R"(/held/\d)", [this](const httplib::Request&, httplib::Response& res) {
      inFlight.Enter("held");
      inFlight.Hold();
      res.set_content("<html>too late</html>", "text/html");
    });
    ASSERT_TRUE(s.Start("127.0.0." + std::to_string(41 + host)));
    for (int i = 0; i < 2; ++i) table.AppendRow(s.BaseUrl() + "/held/" + std::to_string(i), "", {});
  }
  // Only the stop can end the transfers.
  net.stallTimeoutSeconds = 300;
  std::atomic<int> records{0};
  hooks.recordCheck = [&](HistoryRecord) { ++records; };

  std::thread cycle([this] { RunCycle(); });
  const bool allInFlight = inFlight.WaitFor("held", 2 * kHosts);
  state.RequestStop();
  cycle.join();
  inFlight.Release();
  EXPECT_TRUE(allInFlight);
  EXPECT_TRUE(state.checkerFinished);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(Statuses(), std::vector<std::string>(2 * kHosts, ""));
  EXPECT_EQ(passes, 0);
}

// Rows deleted or given another address while their pages are read: no
// check writes into a row whose address moved, and the others end as usual.
TEST_F(CheckAtOnceTest, DeletesAndEditsDuringThePassTouchOnlyTheirOwnRows) {
  constexpr int kRows = 8;
  std::vector<std::unique_ptr<LoopbackHttpServer>> hosts;
  // Every page answers once all of them are being read, so that the edits
  // come while every check is under way.
  for (int i = 0; i < kRows; ++i) {
    auto& s = *hosts.emplace_back(std::make_unique<LoopbackHttpServer>());
    s.server().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      inFlight.Enter("page");
      inFlight.WaitFor("page", kRows);
      res.set_content("<html>page</html>", "text/html");
    });
    ASSERT_TRUE(s.Start("127.0.0." + std::to_string(61 + i)));
    table.AppendRow(s.BaseUrl() + "/page", "", {});
  }
  StartServers();
  std::vector<FingerprintRef> records;
  for (int row = 0; row < kRows; ++row) records.push_back(table.ReadRow(row).fingerprint);
  const std::string moved = hosts[5]->BaseUrl() + "/elsewhere";
  std::thread user([&] {
    if (!inFlight.WaitFor("page", kRows)) return;
    // Rows 1 and 6 go, row 4 (row 5 before the delete) gets another address.
    table.DeleteRows({1, 6});
    table.EditAddress(4, [&](const std::string&) { return moved; });
  });
  RunCycle();
  user.join();

  ASSERT_EQ(table.RowCount(), kRows - 2);
  const std::vector<std::string> expected = {"OK", "OK", "OK", "OK", "", "OK"};
  EXPECT_EQ(Statuses(), expected);
  EXPECT_EQ(table.ReadRow(4).address, moved);
  EXPECT_TRUE(table.ReadRow(4).fingerprint->Get().IsEmpty()) << "the old address's page landed in the row";
  // The deleted rows' checks wrote into their own records, which no row shows.
  EXPECT_EQ(records[1]->Get(), FingerprintOf("<html>page</html>"));
  EXPECT_EQ(records[6]->Get(), FingerprintOf("<html>page</html>"));
}

// Rows that fail together share one question to the reference hosts: each
// is asked once, and every row is found down.
TEST_F(CheckAtOnceTest, RowsFailingTogetherAskTheReferenceHostsOnce) {
  constexpr int kRows = 6;
  StartServers();
  for (int i = 0; i < kRows; ++i) table.AppendRow(DeadSite(71 + i), "", {});
  RunCycle();
  EXPECT_EQ(Statuses(), std::vector<std::string>(kRows, "SERVER DOWN"));
  EXPECT_EQ(rootReads, 2) << "the reference hosts were asked for every row";
  // Every row confirmed down, by its address, in the order of confirmation.
  std::string list = state.mailDownList.Get();
  std::set<std::string> hosts;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t end = list.find("\n\n", at);
    hosts.insert(list.substr(at, end == std::string::npos ? end : end - at));
    at = end == std::string::npos ? end : end + 2;
  }
  EXPECT_EQ(hosts.size(), size_t{kRows}) << list;
}

// While a page is slow to come, a row asked for (Check Now, a new row)
// takes the next free slot instead of waiting for the slow page.
TEST_F(CheckAtOnceTest, ARowAskedForWhileAPageIsSlowTakesTheNextFreeSlot) {
  std::atomic<int> fastReads{0};
  other.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    inFlight.Enter("slow");
    inFlight.Hold();
    res.set_content("<html>slow</html>", "text/html");
  });
  server.server().Get(R"(/fast/\d)", [&](const httplib::Request&, httplib::Response& res) {
    ++fastReads;
    inFlight.Enter("fast");
    res.set_content("<html>fast</html>", "text/html");
  });
  StartServers();
  net.stallTimeoutSeconds = 300;
  table.AppendRow(other.BaseUrl() + "/slow", "", {});
  table.AppendRow(At("/fast/0"), "", {});
  std::thread user([&] {
    // The fast row has been read; the slow page still holds its slot.
    if (!inFlight.WaitFor("fast", 1)) return;
    state.checkRequests.Add({At("/fast/0")});
    if (!inFlight.WaitFor("fast", 2)) return;
    // Asked for before it is added, as a new row is: asked for after, a row
    // whose check the pass had already begun would rightly be read again.
    state.checkRequests.Add({At("/fast/1")});
    table.AppendRow(At("/fast/1"), "", {});
    inFlight.WaitFor("fast", 3);
    inFlight.Release();
  });
  RunCycle();
  user.join();
  EXPECT_EQ(fastReads, 3) << "a row asked for waited for the slow page";
  EXPECT_EQ(inFlight.Most("slow"), 1);
  EXPECT_EQ(Statuses(), std::vector<std::string>(3, "OK"));
}

// Large pages read at once share one allowance of body memory: together
// they never hold more, those that must wait for it do, and every page is
// read whole, whether it announces its length or not. Pages of 3 MiB in an
// allowance of 8 MiB go two at a time; pages of 5 MiB one at a time, each
// waiting its turn however many wait with it.
class LargePagesTest : public CheckAtOnceTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(LargePagesTest, ShareOneAllowanceOfMemory) {
  const size_t kPage = GetParam();
  constexpr int kRows = 12;
  BodyBudget budget(size_t{8} << 20);
  net.bodyBudget = &budget;
  net.maxBodyBytes = budget.Total();
  const std::string page(kPage, 'x');
  std::vector<std::unique_ptr<LoopbackHttpServer>> hosts;
  for (int i = 0; i < kRows; ++i) {
    auto& s = *hosts.emplace_back(std::make_unique<LoopbackHttpServer>());
    s.server().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    // Sent in pieces with no length ahead, so that the buffer grows.
    s.server().Get("/unannounced", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", [&](size_t offset, httplib::DataSink& sink) {
        const size_t piece = std::min<size_t>(64 << 10, kPage - offset);
        sink.write(page.data() + offset, piece);
        if (offset + piece == kPage) sink.done();
        return true;
      });
    });
    ASSERT_TRUE(s.Start("127.0.0." + std::to_string(101 + i)));
    table.AppendRow(s.BaseUrl() + (i % 2 ? "/unannounced" : "/announced"), "", {});
  }
  StartServers();

  RunCycle();
  EXPECT_EQ(Statuses(), std::vector<std::string>(kRows, "OK"));
  for (int row = 0; row < kRows; ++row) EXPECT_EQ(table.ReadRow(row).fingerprint->Get(), FingerprintOf(page));
  EXPECT_LE(budget.Peak(), budget.Total());
  // As many pages at once as the allowance holds.
  EXPECT_GE(budget.Peak(), budget.Total() / kPage * kPage) << "the pages were not read at once";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargePagesTest, ::testing::Values(size_t{3} << 20, size_t{5} << 20),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::to_string(info.param >> 20) + "MiB";
                         });

}  // namespace
}  // namespace rs
