// Rows checked on request (Check Now, a new or edited address) during the
// interval wait, on the test clock against pages on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cycle_parts.h"
#include "http_server.h"
#include "platform/network_status.h"

namespace rs {
namespace {

using test::LoopbackHttpServer;

// Refused at once: a server that is down.
constexpr const char* kDownSite = "http://127.0.0.1:1/new";

struct Read {
  std::string path;
  int64_t atMs;  // from the end of the first pass
  friend bool operator==(const Read&, const Read&) = default;
};

void PrintTo(const Read& read, std::ostream* os) {
  *os << read.path << " at +" << read.atMs;
}

// A run of two passes over the pages /a and /b, with the interval wait
// between them; the test asks for rows from inside the wait or the pass.
struct TwoPasses : test::CycleParts {
  explicit TwoPasses(int intervalSeconds) {
    server.server().Get(R"(/(a|b)?)", [this](const httplib::Request& request, httplib::Response& response) {
      if (request.path != "/") {
        std::function<void(TwoPasses&)> hook;
        {
          std::lock_guard lock(mutex);
          reads.push_back({request.path, clock.NowMs()});
          hook = std::exchange(onRead, nullptr);
        }
        if (hook) hook(*this);
      }
      response.set_content("<html>page " + request.path + "</html>", "text/html");
    });
    EXPECT_TRUE(server.Start());
    // Both reference hosts answer, so a silent site is down.
    net.referenceHost1 = net.referenceHost2 = "127.0.0.1:" + std::to_string(server.port());
    table.AppendRow(Address("/a"), "", {});
    table.AppendRow(Address("/b"), "", {});
    settings.UpdateInterval = intervalSeconds;
    settings.UpdateMetric.Set("seconds");
    settings.SendEmail = 1;
    settings.SmtpServer.Set("mail.example");
    settings.EmailAddress.Set("admin@example.org");
    settings.SenderEmail.Set("monitor@example.org");
    alerts.visible = false;
    hooks.requestMailReport = [this] { mailAtMs.push_back(clock.NowMs()); };
    // The advert refresh marks the end of each pass.
    settings.ShowAdvert = 1;
    hooks.refreshAdvert = [this] {
      passEndMs.push_back(clock.NowMs());
      if (passEndMs.size() == 2) state.stopRequested = true;
    };
    clock.SetOnPause([this](uint32_t ms) {
      const int64_t end = clock.NowMs();
      pauses.push_back({end - static_cast<int64_t>(ms), ms});
      if (ms == 3000 && ++waitSteps == atStep && atStepDo) atStepDo(*this);
    });
  }

  std::string Address(const std::string& path) const { return server.BaseUrl() + path; }

  void Go() {
    RunCycle();
    ASSERT_EQ(passEndMs.size(), 2u);
    // Pass 2 reads /a first; with the gate closed it reads nothing and
    // takes no time.
    pass2StartMs = passEndMs[1];
    for (const Read& read : reads) {
      if (read.path == "/a" && read.atMs > passEndMs[0]) pass2StartMs = read.atMs;
    }
  }

  // What happened between the passes, timed from the end of the first.
  std::vector<Read> WaitReads() const {
    std::vector<Read> between;
    for (const Read& read : reads) {
      if (read.atMs > passEndMs[0] && read.atMs < pass2StartMs)
        between.push_back({read.path, read.atMs - passEndMs[0]});
    }
    return between;
  }
  std::vector<uint32_t> WaitPauses() const {
    std::vector<uint32_t> between;
    for (const auto& [start, ms] : pauses) {
      if (start >= passEndMs[0] && start + ms <= pass2StartMs) between.push_back(ms);
    }
    return between;
  }
  size_t ReadsAfterPass1() const {
    size_t count = 0;
    for (const Read& read : reads) count += read.atMs > passEndMs[0] ? 1 : 0;
    return count;
  }
  std::vector<int64_t> WaitMails() const {
    std::vector<int64_t> between;
    for (const int64_t at : mailAtMs) {
      if (at > passEndMs[0] && at < pass2StartMs) between.push_back(at - passEndMs[0]);
    }
    return between;
  }

  LoopbackHttpServer server;
  std::mutex mutex;
  std::vector<Read> reads;
  std::function<void(TwoPasses&)> onRead;  // once, inside the next page read
  int atStep = 0;
  std::function<void(TwoPasses&)> atStepDo;  // inside the wait's atStep-th 3-second pause
  int waitSteps = 0;
  std::vector<std::pair<int64_t, uint32_t>> pauses;  // start and length
  std::vector<int64_t> passEndMs;
  std::vector<int64_t> mailAtMs;
  int64_t pass2StartMs = 0;
};

std::vector<uint32_t> Steps(size_t count, std::vector<uint32_t> before = {}) {
  before.insert(before.end(), count, 3000);
  return before;
}

TEST(CheckNow, RequestedRowsAreCheckedAtTheNextStepAndTheWaitKeepsItsLength) {
  struct Case {
    const char* name;
    int interval;  // seconds
    // Asks for rows inside this 3-second pause of the wait; 0: inside
    // pass 1's read of /a.
    int atStep;
    std::function<void(TwoPasses&)> ask;
    std::vector<Read> reads;  // the wait's page reads
    std::vector<uint32_t> pauses;
    std::vector<int64_t> mails;
    // Page reads after the first pass, the second pass's included: nothing
    // is read twice for one request.
    size_t readsAfterPass1;
    bool passive = false;  // and offline: the gate is closed
  };
  const std::vector<Case> cases = {
      {"one row",
       30,
       2,
       [](TwoPasses& r) { r.state.checkRequests.Add({r.Address("/b")}); },
       {{"/b", 6000}},
       Steps(10),
       {},
       3},
      {"every row",
       30,
       2,
       [](TwoPasses& r) { r.state.checkRequests.Add({}); },
       {{"/a", 6000}, {"/b", 6000}},
       Steps(10),
       {},
       4},
      // Its two reads one second apart and the outage test take their time
      // out of the pauses that follow.
      {"a new row whose server is down, reported at once",
       30,
       2,
       [](TwoPasses& r) {
         r.table.AppendRow(kDownSite, "", {});
         r.state.checkRequests.Add({kDownSite});
       },
       {},
       Steps(7, {3000, 3000, 1000, 2000}),
       {7000},
       2},
      {"an address deleted before the step",
       30,
       2,
       [](TwoPasses& r) {
         r.state.checkRequests.Add({r.Address("/b")});
         r.table.DeleteRow(1);
       },
       {},
       Steps(10),
       {},
       1},
      {"gate closed",
       30,
       2,
       [](TwoPasses& r) {
         r.state.checkRequests.Add({r.Address("/a"), r.Address("/b")});
       },
       {},
       Steps(10),
       {},
       0,
       true},
      // The pass that follows at once checks them.
      {"on the wait's last step",
       0,
       1,
       [](TwoPasses& r) { r.state.checkRequests.Add({}); },
       {},
       Steps(1),
       {},
       2},
      // /a was being read when it was asked for, /b not yet.
      {"during the pass",
       30,
       0,
       [](TwoPasses& r) {
         r.state.checkRequests.Add({r.Address("/a"), r.Address("/b")});
       },
       {{"/a", 3000}},
       Steps(10),
       {},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&c](TwoPasses& run, bool ask) {
      if (c.passive) {
        run.state.passiveConnect = true;
        run.net.readInterfaces = [] { return std::vector<InterfaceAddress>{}; };
      }
      if (!ask) return;
      if (c.atStep == 0) {
        run.onRead = c.ask;
      } else {
        run.atStep = c.atStep;
        run.atStepDo = c.ask;
      }
    };
    TwoPasses unasked(c.interval);
    prepare(unasked, false);
    unasked.Go();
    TwoPasses asked(c.interval);
    prepare(asked, true);
    asked.Go();
    EXPECT_EQ(asked.WaitReads(), c.reads);
    EXPECT_EQ(asked.WaitPauses(), c.pauses);
    EXPECT_EQ(asked.WaitMails(), c.mails);
    EXPECT_EQ(asked.ReadsAfterPass1(), c.readsAfterPass1);
    // The next pass starts at the very time it would have started.
    EXPECT_EQ(asked.pass2StartMs - asked.passEndMs[0], unasked.pass2StartMs - unasked.passEndMs[0]);
    EXPECT_EQ(asked.pass2StartMs - asked.passEndMs[0], std::max(c.interval * 1000, 3000));
    EXPECT_EQ(asked.passEndMs[0], unasked.passEndMs[0]);
    EXPECT_FALSE(asked.state.checkRequests.Pending());
  }
}

}  // namespace
}  // namespace rs
