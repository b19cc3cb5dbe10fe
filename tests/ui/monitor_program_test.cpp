#include "ui/monitor_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "history/history_reader.h"
#include "http_server.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

// A window side with nothing behind it: the program's parts are built and
// ended without any window class.
class BareWindow final : public ProgramWindow, public AlertSink, public MessagePump {
 public:
  AlertSink& alertSink() override { return *this; }
  MessageBoxes& boxes() override { return m_boxes; }
  MessagePump& pump() override { return *this; }
  void ShowMailFailure(const std::string&) override {}
  CheckCycleHooks CycleHooks() override {
    CheckCycleHooks hooks;
    hooks.saveSites = [this] {
      if (onSave) onSave();
    };
    hooks.requestMailReport = [] {};
    hooks.refreshAdvert = [] {};
    hooks.keepPage = [](const std::string&, const SiteFingerprint&, std::string_view, std::string_view,
                        bool) {};
    return hooks;
  }
  void WireExitSteps(ExitSteps& steps) override {
    steps.end = [this] { ++ends; };
  }

  void ShowTrayNotice(const std::string&, const std::string&, int, bool) override {}
  void SignalAlertEvent(AlertEvent) override {}
  bool IsMainWindowVisible() override { return true; }
  bool PumpMessages() override { return true; }

  int ends = 0;
  std::function<void()> onSave;

 private:
  test::RecordingBoxes m_boxes;
};

TEST(MonitorProgram, ACycleStillRunningEndsWithTheProgramBeforeItsWindow) {
  BareWindow window;
  test::TestClock clock;
  std::atomic<bool> waiting{false};
  std::atomic<bool> bodyEnded{false};
  clock.SetOnPause([&](uint32_t) { waiting = true; });
  {
    MonitorProgram program;
    program.settings.ShowAdvert = 0;
    program.settings.UpdateInterval = 100;
    program.settings.UpdateMetric.Set("hours");
    program.state.firstAdvertLoadPending = false;
    NetContext net;
    net.clock = &clock;
    net.referenceHost1 = "127.0.0.1";
    net.referenceHost2 = "127.0.0.1";
    program.MakeExitSequence(window, clock);
    program.MakeReportSender(window, "Title", SmtpTimeouts{}, kSmtpPort);
    program.StartCheckCycle(window, net, [&](std::function<void()> body) {
      return std::thread([&bodyEnded, body = std::move(body)] {
        body();
        bodyEnded = true;
      });
    });
    for (int i = 0; i < 2000 && !waiting.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(waiting.load());
    // The exit sequence runs the window's own steps.
    ASSERT_NE(program.exit, nullptr);
    program.exit->steps().end();
    EXPECT_EQ(window.ends, 1);
  }
  // The program stopped the cycle and joined its thread on its way out.
  EXPECT_TRUE(bodyEnded.load());
}

// A cycle whose thread could not be made leaves checkerFinished false with
// nothing to set it: the program ends without waiting for it.
TEST(MonitorProgram, ACycleThatNeverStartedIsNotWaitedFor) {
  BareWindow window;
  test::TestClock clock;
  {
    MonitorProgram program;
    NetContext net;
    net.clock = &clock;
    program.StartCheckCycle(window, net, [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ASSERT_FALSE(program.state.checkerFinished.load());
  }
  SUCCEED();
}

// The program's history takes every check of the cycle, and its periodic
// save drops the records older than 90 days.
TEST(MonitorProgram, HistoryRecordsTheChecksAndIsPrunedAtThePeriodicSave) {
  test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  test::TestClock clock;
  const int64_t start = clock.NowSeconds();
  {
    HistoryLog old(folder.path(), clock, {});
    old.Append({"http://old.example/", start - HistoryLog::kKeepSeconds - 60, "", 200, 1, {}});
  }
  test::LoopbackHttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>page</html>", "text/html");
  });
  ASSERT_TRUE(server.Start());

  BareWindow window;
  int saves = 0;
  {
    MonitorProgram program;
    program.settings.ShowAdvert = 0;
    program.settings.UpdateInterval = 4;
    program.settings.UpdateMetric.Set("minutes");
    program.state.firstAdvertLoadPending = false;
    program.sites.AppendRow(server.BaseUrl() + "/", "", {});
    window.onSave = [&] {
      ++saves;
      program.state.stopRequested = true;
    };
    std::atomic<int> failures{0};
    program.history =
        std::make_unique<HistoryLog>(folder.path(), clock, [&](const HistoryNotice&) { ++failures; });
    NetContext net;
    net.clock = &clock;
    net.referenceHost1 = "127.0.0.1";
    net.referenceHost2 = "127.0.0.1";
    program.StartCheckCycle(window, net, {});
    for (int i = 0; i < 2000 && !program.state.checkerFinished.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(program.state.checkerFinished.load());
    EXPECT_EQ(failures, 0);
  }
  // Passes at 0, 4, 8 and 12 minutes on; the save after the last (more than
  // ten minutes on), and the old record gone with it.
  EXPECT_EQ(saves, 1);
  const std::vector<HistoryRecord> records = HistoryReader(folder.path()).Read("", 0);
  ASSERT_EQ(records.size(), 4u);
  for (const HistoryRecord& record : records) {
    EXPECT_EQ(record.address, server.BaseUrl() + "/");
    EXPECT_EQ(record.http, 200);
    EXPECT_EQ(record.status.substr(0, 3), "OK ");
  }
}

}  // namespace
}  // namespace rs
