#include "ui/monitor_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "recording_boxes.h"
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
  CheckCycleHooks CycleHooks() override {
    CheckCycleHooks hooks;
    hooks.saveSites = [] {};
    hooks.requestMailReport = [] {};
    hooks.refreshAdvert = [] {};
    hooks.keepPage = [](const std::string&, const SiteFingerprint&, std::string_view, bool) {};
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

}  // namespace
}  // namespace rs
