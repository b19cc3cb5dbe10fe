#include "engine/check_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "announcing_clock.h"
#include "cycle_parts.h"
#include "http_server.h"
#include "internet_test_env.h"

extern char** environ;

namespace rs {
namespace {

std::vector<uint32_t> Repeat(uint32_t ms, size_t count, std::vector<uint32_t> before = {}) {
  before.insert(before.end(), count, ms);
  return before;
}

// A cycle run on the test's own thread with the test clock; the tests end
// it from the hooks or from inside a pause.
struct Cycle : test::CycleParts {
  // Advert refreshes come once per pass; the stop is requested at the n-th.
  void StopAtPassEnd(int n) {
    settings.ShowAdvert = 1;
    hooks.refreshAdvert = [this, n] {
      if (++passes == n) state.stopRequested = true;
    };
  }

  // Calls the action inside the n-th pause of the given length. The clock
  // runs a copy of its hook, so the count lives outside it.
  void AtPause(uint32_t ms, int n, std::function<void()> action) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    clock.SetOnPause([ms, n, action, seen](uint32_t paused) {
      if (paused == ms && ++*seen == n) action();
    });
  }

  void Run() {
    RunCycle();
    EXPECT_TRUE(state.checkerFinished);
  }

  int passes = 0;
};

// The pauses of a run that ends after its second pass: the advert start
// wait's one pause, then the first interval wait.
std::vector<uint32_t> FirstWait(int interval, const char* metric,
                                const std::function<void(Cycle&)>& prepare = {}) {
  Cycle cycle;
  cycle.settings.UpdateInterval = interval;
  cycle.settings.UpdateMetric.Set(metric);
  if (prepare) prepare(cycle);
  cycle.StopAtPassEnd(2);
  cycle.Run();
  std::vector<uint32_t> pauses = cycle.clock.Pauses();
  EXPECT_EQ(pauses.at(0), 2000u);
  pauses.erase(pauses.begin());
  return pauses;
}

TEST(CheckCycle, IntervalWaitRunsInThreeSecondSteps) {
  struct Case {
    int interval;
    const char* metric;
    size_t pauses;
  };
  const std::vector<Case> cases = {
      {10, "seconds", 4}, {3, "seconds", 1},  {4, "seconds", 2},  {0, "minutes", 1}, {0, "hours", 1},
      {1, "hours", 1200}, {2, "minutes", 40}, {2, "Minutes", 40},  // unknown unit texts count as minutes
      {1, "days", 20},    {1, "", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + " \"" + c.metric + "\"");
    EXPECT_EQ(FirstWait(c.interval, c.metric), Repeat(3000, c.pauses));
  }
}

// Counts the pauses of the interval wait and nothing else, which keeps a
// wait of a million and a half steps quick; stops the cycle after a bound.
class CountingClock final : public Clock {
 public:
  CountingClock(EngineState& state, size_t bound) : m_state(state), m_bound(bound) {}
  int64_t NowSeconds() override { return 1'700'000'000; }
  TimeOfDay LocalTimeOfDay() override { return {}; }
  void Pause(uint32_t ms) override {
    if (ms != 3000) return;
    if (++m_waitSteps == m_bound) m_state.stopRequested = true;
  }
  size_t waitSteps() const { return m_waitSteps; }

 private:
  EngineState& m_state;
  size_t m_bound;
  size_t m_waitSteps = 0;
};

// A target within one step of 2^32 milliseconds: the time waited passes it
// without wrapping, so the wait ends like any other.
TEST(CheckCycle, IntervalWaitNearTwoToThe32MillisecondsEnds) {
  struct Case {
    int interval;
    const char* metric;
    size_t pauses;
  };
  const std::vector<Case> cases = {
      {4294967, "seconds", 1431656},  // 4294967000 ms, 296 below 2^32
      {-1, "seconds", 1431656},       // 4294966296 ms as an unsigned product
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + " " + c.metric);
    Cycle cycle;
    // A wait that never ends would otherwise hold the test for good.
    CountingClock counting(cycle.state, c.pauses + 10);
    cycle.net.clock = &counting;
    cycle.settings.UpdateInterval = c.interval;
    cycle.settings.UpdateMetric.Set(c.metric);
    cycle.StopAtPassEnd(2);
    cycle.Run();
    EXPECT_EQ(cycle.passes, 2);
    EXPECT_EQ(counting.waitSteps(), c.pauses);
  }
}

TEST(CheckCycle, IntervalChangedDuringAWaitTakesEffectAtTheNextStep) {
  struct Case {
    const char* name;
    int interval;
    const char* metric;
    int atPause;
    int newInterval;
    const char* newMetric;
    size_t pauses;
  };
  const std::vector<Case> cases = {
      {"lowered below the time waited", 1, "hours", 5, 9, "seconds", 5},
      {"lowered above the time waited", 1, "hours", 2, 9, "seconds", 3},
      {"unit changed", 1, "hours", 4, 1, "seconds", 4},
      {"lowered to zero", 10, "minutes", 1, 0, "minutes", 1},
      {"raised", 10, "seconds", 2, 30, "seconds", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto change = [&c](Cycle& cycle) {
      cycle.AtPause(3000, c.atPause, [&c, &cycle] {
        cycle.settings.UpdateInterval = c.newInterval;
        cycle.settings.UpdateMetric.Set(c.newMetric);
      });
    };
    EXPECT_EQ(FirstWait(c.interval, c.metric, change), Repeat(3000, c.pauses));
  }
}

TEST(CheckCycle, StopDuringAWaitEndsAtTheNextStepWithNothingMore) {
  Cycle cycle;
  cycle.settings.UpdateInterval = 1;
  cycle.settings.UpdateMetric.Set("hours");
  int saves = 0;
  cycle.hooks.saveSites = [&] { ++saves; };
  // Due by the time the wait ends, but a stop goes straight to the end.
  cycle.AtPause(3000, 7, [&] {
    cycle.clock.Advance(int64_t{700} * 1000);
    cycle.state.stopRequested = true;
  });
  cycle.Run();
  EXPECT_EQ(cycle.clock.Pauses(), Repeat(3000, 7));
  EXPECT_EQ(saves, 0);
}

TEST(CheckCycle, StopSeenAfterTheAdvertRefreshSkipsTheSave) {
  Cycle cycle;
  int saves = 0;
  cycle.hooks.saveSites = [&] { ++saves; };
  cycle.settings.ShowAdvert = 1;
  cycle.hooks.refreshAdvert = [&] {
    cycle.clock.Advance(int64_t{700} * 1000);
    cycle.state.stopRequested = true;
  };
  cycle.Run();
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(cycle.clock.Pauses(), std::vector<uint32_t>{2000});
}

TEST(CheckCycle, BootPauseIsTakenBeforeAnythingElse) {
  test::LoopbackHttpServer server;
  std::atomic<int> fetches{0};
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++fetches;
    res.set_content("steady", "text/html");
  });
  ASSERT_TRUE(server.Start());

  // A stop flag alone, set during the boot pause, is seen at the first
  // check point after it, before the first row.
  Cycle stopped;
  stopped.table.AppendRow(server.BaseUrl() + "/", "", {});
  stopped.state.bootStart = true;
  stopped.AtPause(120000, 1, [&] { stopped.state.stopRequested = true; });
  stopped.Run();
  EXPECT_EQ(stopped.clock.Pauses(), std::vector<uint32_t>{120000});
  EXPECT_EQ(fetches, 0);

  // With the advert shown, the boot pause comes first, then the advert wait.
  Cycle advert;
  advert.table.AppendRow(server.BaseUrl() + "/", "", {});
  advert.state.bootStart = true;
  advert.StopAtPassEnd(1);
  advert.Run();
  EXPECT_EQ(advert.clock.Pauses(), (std::vector<uint32_t>{120000, 2000}));
  EXPECT_EQ(fetches, 1);
}

// The exit path's stop request wakes every pause the cycle takes; what the
// check points see is the same as without the wake.
TEST(CheckCycle, StopRequestEndsThePausesAtOnce) {
  struct Case {
    const char* name;
    bool boot;
    bool advertPending;
    uint32_t stopInPause;  // the length of the pause during which the stop comes
    std::vector<uint32_t> pauses;
  };
  const std::vector<Case> cases = {
      // The advert start wait's first step, whose end is the first check
      // point, is not waited out: the cycle ends within the one step.
      {"start-at-logon pause", true, true, 120000, {120000}},
      {"advert start wait step", false, true, 2000, {2000}},
      {"interval wait step", false, false, 3000, {2000, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle cycle;
    cycle.settings.ShowAdvert = 1;
    cycle.state.firstAdvertLoadPending = c.advertPending;
    cycle.state.bootStart = c.boot;
    cycle.AtPause(c.stopInPause, 1, [&] { cycle.state.RequestStop(); });
    cycle.Run();
    EXPECT_EQ(cycle.clock.Pauses(), c.pauses);
  }
}

TEST(CheckCycle, StopDuringTheStartAtLogonPauseEndsTheCycleAtOnceOnTheRealClock) {
  test::CycleParts parts;
  test::AnnouncingClock clock;
  parts.net.clock = &clock;
  parts.settings.ShowAdvert = 1;
  parts.state.firstAdvertLoadPending = true;
  parts.state.bootStart = true;
  std::thread cycle([&] { parts.RunCycle(); });
  // The stop comes once the cycle sits in the pause.
  ASSERT_TRUE(clock.WaitUntilWaiting(10'000));
  const auto stopped = std::chrono::steady_clock::now();
  parts.state.RequestStop();
  cycle.join();
  // Without the wake this takes the two minutes of the pause and a step.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
  EXPECT_TRUE(parts.state.checkerFinished);
}

TEST(CheckCycle, AdvertStartWaitGivesTheWindowTheFirstBuild) {
  struct Case {
    const char* name;
    bool pending;
    int clearAtPause;  // 0: never
    int stopAtPause;   // 0: never
    size_t pauses;
    int passes;
  };
  const std::vector<Case> cases = {
      {"first build already done", false, 0, 0, 1, 1},
      {"first build done during the wait", true, 3, 0, 3, 1},
      {"first build never done", true, 0, 0, 60, 1},
      {"stop during the wait", true, 0, 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle cycle;
    cycle.state.firstAdvertLoadPending = c.pending;
    if (c.clearAtPause != 0) {
      cycle.AtPause(2000, c.clearAtPause, [&] { cycle.state.firstAdvertLoadPending = false; });
    }
    if (c.stopAtPause != 0) cycle.AtPause(2000, c.stopAtPause, [&] { cycle.state.stopRequested = true; });
    cycle.StopAtPassEnd(1);
    cycle.Run();
    EXPECT_EQ(cycle.clock.Pauses(), Repeat(2000, c.pauses));
    EXPECT_EQ(cycle.passes, c.passes);
  }
}

TEST(CheckCycle, NoAdvertWaitOrRefreshWhileTheAdvertIsOff) {
  Cycle cycle;
  int refreshes = 0;
  cycle.hooks.refreshAdvert = [&] { ++refreshes; };
  cycle.state.firstAdvertLoadPending = true;
  cycle.AtPause(3000, 1, [&] { cycle.state.stopRequested = true; });
  cycle.Run();
  EXPECT_EQ(cycle.clock.Pauses(), std::vector<uint32_t>{3000});
  EXPECT_EQ(refreshes, 0);
}

TEST(CheckCycle, SiteListIsSavedAfterThePassesThatEndMoreThanTenMinutesOn) {
  Cycle cycle;
  cycle.settings.UpdateInterval = 10;
  cycle.settings.UpdateMetric.Set("seconds");
  const int64_t start = cycle.clock.NowSeconds();
  std::vector<int64_t> savedAt;
  std::vector<bool> flagWhileSaving;
  cycle.hooks.saveSites = [&] {
    savedAt.push_back(cycle.clock.NowSeconds() - start);
    flagWhileSaving.push_back(cycle.state.savingSites);
    if (savedAt.size() == 2) cycle.state.stopRequested = true;
  };
  cycle.Run();
  // Passes end every 12 s: the first after 600 s is at 612 s.
  EXPECT_EQ(savedAt, (std::vector<int64_t>{612, 1224}));
  EXPECT_EQ(flagWhileSaving, (std::vector<bool>{true, true}));
  EXPECT_FALSE(cycle.state.savingSites);
}

// The test clock, with an action run at the first read of the time after
// it is armed.
class ReadHookClock final : public Clock {
 public:
  explicit ReadHookClock(test::TestClock& clock) : m_clock(clock) {}
  int64_t NowSeconds() override {
    if (std::function<void()> action = std::exchange(onNextRead, {})) action();
    return m_clock.NowSeconds();
  }
  TimeOfDay LocalTimeOfDay() override { return m_clock.LocalTimeOfDay(); }
  int64_t SteadyMs() override { return m_clock.SteadyMs(); }
  void Pause(uint32_t ms) override { m_clock.Pause(ms); }
  int WaitForEvents(std::span<ManualResetEvent* const> events, uint32_t ms) override {
    return m_clock.WaitForEvents(events, ms);
  }
  std::function<void()> onNextRead;

 private:
  test::TestClock& m_clock;
};

TEST(CheckCycle, AnExitBetweenTheStopCheckAndThePeriodicSaveSavesOnce) {
  Cycle cycle;
  cycle.settings.UpdateInterval = 10;
  cycle.settings.UpdateMetric.Set("seconds");
  cycle.settings.ShowAdvert = 1;
  ReadHookClock hooked(cycle.clock);
  cycle.net.clock = &hooked;
  const int64_t start = cycle.clock.NowSeconds();
  int cycleSaves = 0;
  int exitSaves = 0;
  cycle.hooks.saveSites = [&] { ++cycleSaves; };
  // The pass that makes the save due ends; the exit comes at the save's
  // first look at the time, after the cycle's last look for a stop.
  cycle.hooks.refreshAdvert = [&] {
    if (cycle.clock.NowSeconds() - start <= 600) return;
    hooked.onNextRead = [&] {
      if (cycle.state.RequestStopForExitSave()) ++exitSaves;
    };
  };
  cycle.Run();
  EXPECT_EQ(exitSaves, 1);
  EXPECT_EQ(cycleSaves, 0) << "the periodic save ran beside the exit's";
  EXPECT_FALSE(cycle.state.savingSites);
}

TEST(CheckCycle, DownListIsHandedOverAfterEveryPassThatFilledIt) {
  struct Case {
    const char* name;
    std::string downList;
    bool mailConfigured;
    std::string mailDownList;
    int requests;
  };
  const std::vector<Case> cases = {
      {"mail set up", "a.example\n\nb.example", true, "a.example\n\nb.example", 1},
      {"mail not set up", "a.example", false, "a.example", 0},
      {"nothing found down", "", true, "older", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle cycle;
    std::array<char, kHostListSize> older{};
    std::memcpy(older.data(), "older", 5);
    cycle.state.mailDownList.Put(older);
    std::memcpy(cycle.state.downList.data(), c.downList.data(), c.downList.size());
    // All 1000 bytes are handed over and then cleared, not just the text.
    if (!c.downList.empty()) cycle.state.downList.back() = 'x';
    cycle.settings.SendEmail = c.mailConfigured ? 1 : 0;
    cycle.settings.SmtpServer.Set("mail.example");
    cycle.settings.EmailAddress.Set("admin@example.org");
    cycle.settings.SenderEmail.Set("monitor@example.org");
    int requests = 0;
    std::string listAtRequest;
    cycle.hooks.requestMailReport = [&] {
      ++requests;
      listAtRequest = cycle.state.mailDownList.Get();
    };
    cycle.AtPause(3000, 1, [&] { cycle.state.stopRequested = true; });
    cycle.Run();
    EXPECT_EQ(cycle.state.mailDownList.Get(), c.mailDownList);
    EXPECT_EQ(requests, c.requests);
    if (requests > 0) {
      EXPECT_EQ(listAtRequest, c.mailDownList);
    }
    EXPECT_EQ(cycle.state.downList, (std::array<char, kHostListSize>{}));
  }
}

TEST(CheckCycle, StartThatCannotCreateTheThreadTellsTheUser) {
  test::CycleParts parts;
  int launches = 0;
  {
    CheckCycle cycle(parts.table, parts.state, parts.settings, parts.alerts, parts.boxes, parts.net,
                     parts.hooks);
    cycle.SetThreadLauncher([&](std::function<void()>) -> std::thread {
      ++launches;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    cycle.Start();
    cycle.Start();
  }
  EXPECT_EQ(launches, 1);
  ASSERT_EQ(parts.boxes.shown.size(), 1u);
  EXPECT_EQ(parts.boxes.shown[0].text, "Failed to start Internet checker");
  EXPECT_EQ(parts.boxes.shown[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(parts.boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_FALSE(parts.state.checkerFinished);
}

TEST(CheckCycle, StartRunsTheCycleOnceOnItsOwnThread) {
  test::CycleParts parts;
  std::atomic<int> launches{0};
  std::atomic<bool> release{false};
  std::thread::id cycleThread;
  // The cycle waits in its first pause until the test has looked at it.
  parts.clock.SetOnPause([&](uint32_t) {
    cycleThread = std::this_thread::get_id();
    while (!release) std::this_thread::yield();
    parts.state.stopRequested = true;
  });
  {
    CheckCycle cycle(parts.table, parts.state, parts.settings, parts.alerts, parts.boxes, parts.net,
                     parts.hooks);
    cycle.SetThreadLauncher([&](std::function<void()> body) {
      ++launches;
      return std::thread(std::move(body));
    });
    cycle.Start();
    EXPECT_FALSE(parts.state.checkerFinished);
    cycle.Start();
    release = true;
    for (int i = 0; i < 5000 && !parts.state.checkerFinished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(parts.state.checkerFinished);
  }  // joins the finished thread
  EXPECT_EQ(launches, 1);
  EXPECT_NE(cycleThread, std::this_thread::get_id());
  EXPECT_TRUE(parts.boxes.shown.empty());
}

struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;
  std::string output;
};

// Runs the program with one argument; kills it if it has not ended within
// the limit.
ChildResult RunChild(const std::string& program, const std::string& arg, std::chrono::milliseconds limit) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd readable{out[0], POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  if (result.exited) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

TEST(CheckCycleEnd, ProcessWithAStuckCycleEndsAtOnceAndCleanly) {
  for (const char* mode : {"keep", "destroy"}) {
    SCOPED_TRACE(mode);
    const ChildResult child = RunChild(RS_STALLED_CYCLE_CHILD, mode, std::chrono::seconds(20));
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.signal, 0);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 7);
    // EndProcessNow flushed what was still buffered.
    EXPECT_EQ(child.output, "cycle still running\n");
  }
}

}  // namespace
}  // namespace rs
