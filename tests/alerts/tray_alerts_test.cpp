#include "alerts/tray_alerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "announcing_clock.h"
#include "recording_tray_shell.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::RecordingTrayShell;
using Kind = RecordingTrayShell::Kind;
using std::chrono::steady_clock;

// The blink thread on a test clock. The script runs inside each of the
// thread's pauses (on the thread itself), after the virtual time has moved
// on, and is told how many pauses came before.
class FlashThreadTest : public ::testing::Test {
 protected:
  FlashThreadTest() : m_clock(0), m_shell(&m_clock) {}

  // The icon in the tray and the given events set, then the thread.
  void Start(std::initializer_list<AlertEvent> events,
             std::function<void(size_t pause, uint32_t ms)> script) {
    m_clock.SetOnPause([this, script = std::move(script)](uint32_t ms) { script(m_pauses++, ms); });
    m_alerts = std::make_unique<TrayAlerts>(m_shell, m_shell, m_clock, "Ridge Sentinel");
    m_alerts->SetTrayIcon(TrayOp::Add);
    m_shell.Clear();
    for (const AlertEvent event : events) m_alerts->SetAlertEvent(event);
    ASSERT_TRUE(m_alerts->FlashThreadEnded());
    // On the test clock the thread may be done by the time this returns.
    ASSERT_TRUE(m_alerts->StartFlashThread());
  }

  bool WaitForEnd() {
    const auto end = steady_clock::now() + std::chrono::seconds(10);
    while (!m_alerts->FlashThreadEnded() && steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_alerts->FlashThreadEnded();
  }

  test::TestClock m_clock;
  RecordingTrayShell m_shell;
  std::unique_ptr<TrayAlerts> m_alerts;
  size_t m_pauses = 0;
};

// Events set at once: the first in the order Down, Stop, Changed, Restore
// decides what the thread does first.
struct OrderCase {
  const char* name;
  std::vector<AlertEvent> set;
  bool ends;       // the thread leaves its loop without a change
  int firstImage;  // otherwise the image of its first change
};

class FlashOrderTest : public FlashThreadTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FlashOrderTest, FirstSetEventInTheArrayOrderWins) {
  const OrderCase& c = GetParam();
  // The alerts object exists before the script can stop the thread.
  m_alerts = std::make_unique<TrayAlerts>(m_shell, m_shell, m_clock, "Ridge Sentinel");
  m_alerts->SetTrayIcon(TrayOp::Add);
  m_shell.Clear();
  for (const AlertEvent event : c.set) m_alerts->SetAlertEvent(event);
  m_clock.SetOnPause([this](uint32_t) { m_alerts->SignalAlertEvent(AlertEvent::StopFlashEvent); });
  ASSERT_TRUE(m_alerts->StartFlashThread());
  ASSERT_TRUE(WaitForEnd());
  if (c.ends) {
    EXPECT_TRUE(m_shell.Calls().empty());
    EXPECT_EQ(m_clock.PauseCount(), 0u);
  } else {
    EXPECT_EQ(m_shell.Images(), std::vector<int>{c.firstImage});
    EXPECT_EQ(m_clock.Pauses(), std::vector<uint32_t>{kFlashStepMs});
  }
}

using E = AlertEvent;
INSTANTIATE_TEST_SUITE_P(
    Sets, FlashOrderTest,
    ::testing::Values(
        OrderCase{"DownBeforeStop", {E::StopFlashEvent, E::DownFlashEvent}, false, kIdBlankIcon},
        OrderCase{"StopBeforeChangedAndRestore",
                  {E::RestoreIconEvent, E::ChangedFlashEvent, E::StopFlashEvent},
                  true,
                  0},
        OrderCase{"ChangedBeforeRestore", {E::RestoreIconEvent, E::ChangedFlashEvent}, false, kIdBlankIcon},
        OrderCase{"RestoreAlone", {E::RestoreIconEvent}, false, kIdTrayIcon},
        OrderCase{"AllFour",
                  {E::RestoreIconEvent, E::ChangedFlashEvent, E::StopFlashEvent, E::DownFlashEvent},
                  false,
                  kIdBlankIcon}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashThreadTest, BlinkRepeatsEvery500MsUntilTheStop) {
  Start({AlertEvent::DownFlashEvent}, [this](size_t pause, uint32_t) {
    if (pause == 5) m_alerts->SignalAlertEvent(AlertEvent::StopFlashEvent);
  });
  ASSERT_TRUE(WaitForEnd());

  const std::vector<RecordingTrayShell::Call> changes = m_shell.CallsOf(Kind::Modify);
  ASSERT_EQ(changes.size(), 6u);
  for (size_t i = 0; i < changes.size(); ++i) {
    // Blank first, then normal, blank, ... one change at the start of each step.
    EXPECT_EQ(changes[i].imageId, i % 2 == 0 ? kIdBlankIcon : kIdTrayIcon) << i;
    EXPECT_EQ(changes[i].atMs, static_cast<int64_t>(i * kFlashStepMs)) << i;
    EXPECT_EQ(changes[i].tip, "Ridge Sentinel");
  }
  EXPECT_EQ(m_clock.Pauses(), std::vector<uint32_t>(6, kFlashStepMs));
}

TEST_F(FlashThreadTest, PhaseCarriesAcrossAlertsAndRestores) {
  // Down for three steps (blank, normal, blank), a second alert for two,
  // the normal image put back once (then an idle wait), then a third alert.
  Start({AlertEvent::DownFlashEvent}, [this](size_t pause, uint32_t) {
    switch (pause) {
      case 2: m_alerts->SignalAlertEvent(AlertEvent::ChangedFlashEvent); break;
      case 4: m_alerts->SignalAlertEvent(AlertEvent::RestoreIconEvent); break;
      case 6: m_alerts->SignalAlertEvent(AlertEvent::DownFlashEvent); break;
      case 8: m_alerts->SignalAlertEvent(AlertEvent::StopFlashEvent); break;
      default: break;
    }
  });
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(m_shell.Images(), (std::vector<int>{kIdBlankIcon, kIdTrayIcon, kIdBlankIcon,  // down
                                                kIdTrayIcon, kIdBlankIcon,                // changed
                                                kIdTrayIcon,                              // restore
                                                kIdTrayIcon, kIdBlankIcon}));             // down again
}

TEST_F(FlashThreadTest, RestoreIsPutBackOnceAndTheThreadThenSleepsUntilABlinkIsAsked) {
  // The window was shown (restore set) and hidden again with nothing to
  // report: the icon is in the tray and only the restore is set. Ten idle
  // waits later an alert comes, and two steps after it the stop.
  Start({AlertEvent::RestoreIconEvent}, [this](size_t pause, uint32_t) {
    if (pause == 10) m_alerts->SignalAlertEvent(AlertEvent::DownFlashEvent);
    if (pause == 12) m_alerts->SignalAlertEvent(AlertEvent::StopFlashEvent);
  });
  ASSERT_TRUE(WaitForEnd());

  // One image change for the restore, none while idle, then the blink as ever.
  const std::vector<RecordingTrayShell::Call> changes = m_shell.CallsOf(Kind::Modify);
  ASSERT_EQ(changes.size(), 3u) << "the idle thread sets the icon again and again";
  EXPECT_EQ(changes[0].imageId, kIdTrayIcon);
  EXPECT_EQ(changes[0].atMs, 0);
  const int64_t alertAt = kFlashStepMs + 10 * int64_t{kFlashIdleWaitMs};
  EXPECT_EQ(changes[1].imageId, kIdBlankIcon);
  EXPECT_EQ(changes[1].atMs, alertAt);
  EXPECT_EQ(changes[2].imageId, kIdTrayIcon);
  EXPECT_EQ(changes[2].atMs, alertAt + kFlashStepMs);
  std::vector<uint32_t> pauses(13, kFlashIdleWaitMs);
  pauses[0] = pauses[11] = pauses[12] = kFlashStepMs;
  EXPECT_EQ(m_clock.Pauses(), pauses);
  EXPECT_FALSE(m_alerts->IsEventSet(AlertEvent::RestoreIconEvent));
}

TEST_F(FlashThreadTest, ALateAlertAfterTheStopLeavesTheStopAndTheThreadEnds) {
  // The exit path's stop, then a late alert of the check cycle while the
  // icon is still there.
  Start({AlertEvent::DownFlashEvent}, [this](size_t pause, uint32_t) {
    if (pause == 1) {
      m_alerts->SignalAlertEvent(AlertEvent::StopFlashEvent);
      m_alerts->SignalAlertEvent(AlertEvent::DownFlashEvent);
      m_alerts->SignalAlertEvent(AlertEvent::ChangedFlashEvent);
    }
  });
  ASSERT_TRUE(WaitForEnd()) << "a late alert undid the stop";
  EXPECT_TRUE(m_alerts->IsEventSet(AlertEvent::StopFlashEvent));
  EXPECT_FALSE(m_alerts->IsEventSet(AlertEvent::DownFlashEvent));
  EXPECT_FALSE(m_alerts->IsEventSet(AlertEvent::ChangedFlashEvent));
  EXPECT_EQ(m_shell.Images(), (std::vector<int>{kIdBlankIcon, kIdTrayIcon}));
}

TEST(FlashThreadRealClockTest, StopWakesTheIdleThreadAndEndsIt) {
  // On the real clock the wait without time-out ends as soon as the stop is set.
  RecordingTrayShell shell;
  test::AnnouncingClock clock;
  TrayAlerts alerts(shell, shell, clock, "Ridge Sentinel");
  ASSERT_TRUE(alerts.StartFlashThread());
  EXPECT_FALSE(alerts.StartFlashThread()) << "one blink thread per window";
  ASSERT_TRUE(clock.WaitUntilWaiting(10'000));
  EXPECT_FALSE(alerts.FlashThreadEnded());
  alerts.SignalAlertEvent(AlertEvent::StopFlashEvent);
  const auto end = steady_clock::now() + std::chrono::seconds(10);
  while (!alerts.FlashThreadEnded() && steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(alerts.FlashThreadEnded());
  EXPECT_TRUE(shell.Calls().empty());
}

// SignalAlertEvent resets all four events first, and a blink needs the icon.
// After a stop, only the stop stays set whatever is signalled.
struct SignalCase {
  const char* name;
  AlertEvent event;
  bool inTray;
  bool isSet;
  bool stoppedBefore = false;
};

class SignalAlertEventTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalAlertEventTest, ResetsAllAndSetsOnlyWhatMayBeSet) {
  const SignalCase& c = GetParam();
  RecordingTrayShell shell;
  TrayAlerts alerts(shell, shell, RealClock(), "Ridge Sentinel");
  alerts.SetTrayIcon(c.inTray ? TrayOp::Add : TrayOp::Remove);
  if (c.stoppedBefore) alerts.SignalAlertEvent(E::StopFlashEvent);
  for (const AlertEvent other :
       {E::DownFlashEvent, E::StopFlashEvent, E::ChangedFlashEvent, E::RestoreIconEvent})
    alerts.SetAlertEvent(other);
  alerts.SignalAlertEvent(c.event);
  const AlertEvent expected = c.stoppedBefore ? E::StopFlashEvent : c.event;
  for (const AlertEvent other :
       {E::DownFlashEvent, E::StopFlashEvent, E::ChangedFlashEvent, E::RestoreIconEvent})
    EXPECT_EQ(alerts.IsEventSet(other), other == expected && c.isSet) << static_cast<int>(other);
  alerts.ResetAlertEvents();
  EXPECT_EQ(alerts.IsEventSet(E::StopFlashEvent), expected == E::StopFlashEvent);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SignalAlertEventTest,
    ::testing::Values(SignalCase{"DownInTray", E::DownFlashEvent, true, true},
                      SignalCase{"DownShown", E::DownFlashEvent, false, false},
                      SignalCase{"ChangedInTray", E::ChangedFlashEvent, true, true},
                      SignalCase{"ChangedShown", E::ChangedFlashEvent, false, false},
                      SignalCase{"StopShown", E::StopFlashEvent, false, true},
                      SignalCase{"RestoreShown", E::RestoreIconEvent, false, true},
                      SignalCase{"DownAfterStop", E::DownFlashEvent, true, true, true},
                      SignalCase{"ChangedAfterStop", E::ChangedFlashEvent, true, true, true},
                      SignalCase{"RestoreAfterStop", E::RestoreIconEvent, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayAlertsTest, IconRequestsFollowTheTrayFlag) {
  RecordingTrayShell shell;
  TrayAlerts alerts(shell, shell, RealClock(), "Ridge Sentinel");
  EXPECT_FALSE(alerts.InTray());
  EXPECT_TRUE(alerts.ChangeTrayIcon(kIdBlankIcon)) << "nothing to change is no failure";
  EXPECT_TRUE(shell.Calls().empty());

  EXPECT_TRUE(alerts.SetTrayIcon(TrayOp::Add));
  EXPECT_TRUE(alerts.InTray());
  // Only the low 16 bits name the image.
  EXPECT_TRUE(alerts.ChangeTrayIcon(0x50000u | kIdBlankIcon));
  alerts.SetTrayIcon(TrayOp::Remove);
  EXPECT_FALSE(alerts.InTray());
  EXPECT_TRUE(alerts.ChangeTrayIcon(kIdTrayIcon));

  const auto calls = shell.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Kind::Add);
  EXPECT_EQ(calls[0].imageId, kIdTrayIcon);
  EXPECT_EQ(calls[1].kind, Kind::Modify);
  EXPECT_EQ(calls[1].imageId, kIdBlankIcon);
  EXPECT_EQ(calls[2].kind, Kind::Remove);
}

TEST(TrayAlertsTest, RefusedAddStillCountsAsInTray) {
  // The flag follows the request, whatever the shell answers.
  class RefusingShell final : public TrayShell, public DesktopNotifier {
   public:
    bool AddIcon(int, const std::string&) override { return false; }
    bool RemoveIcon() override { return false; }
    bool ModifyIcon(int, const std::string&) override { return false; }
    bool ShowNotice(const TrayNotice&) override { return false; }
    void Notify(const TrayNotice&) override {}
  } shell;
  TrayAlerts alerts(shell, shell, RealClock(), "Ridge Sentinel");
  EXPECT_FALSE(alerts.SetTrayIcon(TrayOp::Add));
  EXPECT_TRUE(alerts.InTray());
  EXPECT_FALSE(alerts.ChangeTrayIcon(kIdBlankIcon));
}

// The shell's text fields and what is cut to fit them.
struct CutCase {
  const char* name;
  std::string title;
  std::string detail;
  std::string tip;  // when the icon is added
  std::string noticeTip;
  std::string noticeTitle;
  std::string noticeText;
};

class TrayTextTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TrayTextTest, TextsAreCutToTheFields) {
  const CutCase& c = GetParam();
  RecordingTrayShell shell;
  TrayAlerts alerts(shell, shell, RealClock(), c.title);
  alerts.SetTrayIcon(TrayOp::Add);
  alerts.ShowTrayNotice("Server is down:", c.detail, 30, true);
  const auto calls = shell.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tip, c.tip);
  ASSERT_EQ(calls[1].kind, Kind::Notice);
  const TrayNotice& notice = calls[1].notice;
  EXPECT_EQ(notice.tip, c.noticeTip);
  EXPECT_EQ(notice.title, c.noticeTitle);
  EXPECT_EQ(notice.text, c.noticeText);
  EXPECT_EQ(notice.timeoutMs, 30000);
  EXPECT_TRUE(notice.isError);
  // What a click on the notice leads to is never cut.
  EXPECT_EQ(notice.lead, "Server is down:");
  EXPECT_EQ(notice.detail, c.detail);
}

const std::string kLongHost = "http://" + std::string(300, 'h') + ".example/";
const std::string kTitle70 = std::string(70, 'T');
const std::string kTitle130 = std::string(130, 'P');

INSTANTIATE_TEST_SUITE_P(
    Fields, TrayTextTest,
    ::testing::Values(CutCase{"Short", "Ridge Sentinel", "www.example.org", "Ridge Sentinel",
                              "Ridge Sentinel", "Ridge Sentinel Alert",
                              "\nServer is down:\n\nwww.example.org"},
                      CutCase{"LongAddress", "Ridge Sentinel", kLongHost, "Ridge Sentinel", "Ridge Sentinel",
                              "Ridge Sentinel Alert", ("\nServer is down:\n\n" + kLongHost).substr(0, 255)},
                      CutCase{"TitleOf70", kTitle70, "a", kTitle70.substr(0, 63), kTitle70,
                              kTitle70.substr(0, 63), "\nServer is down:\n\na"},
                      CutCase{"TitleOf130", kTitle130, "a", kTitle130.substr(0, 63), kTitle130.substr(0, 127),
                              kTitle130.substr(0, 63), "\nServer is down:\n\na"},
                      // 60 characters and " Alert": the suffix is cut, not the title.
                      CutCase{"SuffixCut", std::string(60, 'S'), "a", std::string(60, 'S'),
                              std::string(60, 'S'), std::string(60, 'S') + " Al", "\nServer is down:\n\na"},
                      // Characters, not bytes: no cut inside a letter.
                      CutCase{"Utf8Title", std::string(62, 'u') + "\xC3\xA9\xC3\xA9", "a",
                              std::string(62, 'u') + "\xC3\xA9", std::string(62, 'u') + "\xC3\xA9\xC3\xA9",
                              std::string(62, 'u') + "\xC3\xA9", "\nServer is down:\n\na"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayAlertsTest, NoticesGoToTheDesktopServiceWhileMinimisedWithoutTray) {
  RecordingTrayShell shell;
  TrayAlerts alerts(shell, shell, RealClock(), "Ridge Sentinel");
  alerts.SetMinimizedWithoutTray(true);
  alerts.ShowTrayNotice("Web page was changed:", "http://127.0.0.1/a", 30, true);
  alerts.SetMinimizedWithoutTray(false);
  alerts.ShowTrayNotice("Web page was changed:", "http://127.0.0.1/b", 30, true);

  const auto calls = shell.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, Kind::DesktopNotice);
  EXPECT_EQ(calls[0].notice,
            ComposeTrayNotice("Ridge Sentinel", "Web page was changed:", "http://127.0.0.1/a", 30, true));
  EXPECT_EQ(calls[1].kind, Kind::Notice) << "shown again, the notice is the tray's (and refused)";
}

}  // namespace
}  // namespace rs
