// The main window with the notification area: hiding, blinking, notices,
// the icon's click and menu, in-process against a recording tray.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "../alerts/recording_tray_shell.h"
#include "engine/transitions.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "ui/changes_window.h"
#include "ui/monitor_dlg.h"
#include "ui/site_list_ctrl.h"
#include "window_test_support.h"

namespace rs {
namespace {

using test::RecordingTrayShell;
using Kind = RecordingTrayShell::Kind;

// Each test drives a real main window whose surroundings are replaced by fixture members: message
// boxes, tray, popup menu and clocks. A test sets those members, calls Shown, acts on the window,
// then compares what m_shell and m_boxes recorded.
class TrayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TheTestApp();
    m_boxes.Reset();
  }
  void TearDown() override {
    // The window goes first because its environment points at m_boxes and m_shell and its
    // callbacks capture this fixture. It also ends the window's work before the boxes are reset.
    m_window.reset();
    m_boxes.Reset();
  }

  // The environment gets pointers to the recorders, so a test reads the same objects the window
  // writes to. Tray availability is a callback reading m_trayAvailable at each call, so a test can
  // change the answer after the window is built.
  MonitorDlgEnvironment Env() {
    MonitorDlgEnvironment env = test::InProcessWindowEnv(m_folder / "registry.db", m_cycleClock, m_title);
    env.boxes = &m_boxes;
    env.trayShell = &m_shell;
    env.notifier = &m_shell;
    env.trayAvailable = [this] { return m_trayAvailable; };
    // Stands in for a popup that would block until the user picks something. It notes the title,
    // entries and position, then returns m_menuAnswer at once; 0 means the menu was dismissed.
    env.trackMenu = [this](QMenu& menu, QPoint at) {
      m_menuTitle = menu.title().toStdString();
      m_menuItems.clear();
      // Each entry becomes "text=id" and a separator becomes "-", so one vector comparison covers
      // wording, order and command numbers, as in "Show=32773", "-", "Exit=32774".
      for (const QAction* action : menu.actions())
        m_menuItems.push_back(action->isSeparator() ? std::string("-")
                                                    : action->text().toStdString() + "=" +
                                                          std::to_string(action->data().toInt()));
      m_menuAt = at;
      return m_menuAnswer;
    };
    return env;
  }

  // A shown window over the given statuses; its check cycle waits in its
  // first pause until the stop.
  CMonitorDlg& Shown(const std::vector<std::string>& statuses, int32_t autorun = 0) {
    test::StoreSeed seed;
    seed.autorun = autorun;
    for (size_t i = 0; i < statuses.size(); ++i) seed.sites.push_back({Address(i), "", {}});
    test::SeedStore(m_folder / "registry.db", seed);
    MonitorDlgEnvironment env = Env();
    // A null pointer leaves the clock that Env chose. A test that wants its own clock must
    // therefore set the member before it calls Shown.
    if (m_exitClock) env.exitClock = m_exitClock;
    if (m_flashClock) env.flashClock = m_flashClock;
    m_window = test::WindowProgram(std::move(env));
    // Parking comes before StartUp so that the check cycle cannot get past its first pause and
    // overwrite the statuses set further down.
    test::ParkUntilStop(m_cycleClock, m_window->state().stopRequested);
    EXPECT_TRUE(m_window->StartUp().proceed);
    // A start keeps only "CHANGED" of the stored statuses; the rest come
    // from checks, as here.
    for (size_t i = 0; i < statuses.size(); ++i)
      m_window->siteList().sites().SetStatus(static_cast<int>(i), Address(i), statuses[i]);
    m_window->show();
    // Whatever the tray was told during start and show is dropped, so the tests can count calls
    // from their own first step.
    m_shell.Clear();
    return *m_window;
  }

  static std::string Address(size_t row) { return "http://127.0.0.1:1/site" + std::to_string(row); }

  // Presses the real button, and click() runs the connected slots before it returns when they are
  // directly connected. The cast is unchecked, so the control behind this id must stay a push
  // button.
  void Hide(CMonitorDlg& dlg) { static_cast<QPushButton*>(dlg.Control(kIdHideToTray))->click(); }

  // The context borrows the window's own table, state, settings and alert sink. MarkDown,
  // MarkChanged and MarkDownAgain therefore change the table on screen, and their alerts take the
  // window's own path.
  TransitionContext Context(CMonitorDlg& dlg) {
    return {dlg.sites(), dlg.state(), dlg.settings(), dlg.alertSink(), m_transitionClock};
  }

  // Which of the two blinks is requested, "" for none.
  static std::string Blink(CMonitorDlg& dlg) {
    // The outage event is looked at first, so with both events set the answer is "down". An answer
    // of "changed" therefore also proves that the outage blink is not requested.
    if (dlg.tray()->IsEventSet(AlertEvent::DownFlashEvent)) return "down";
    if (dlg.tray()->IsEventSet(AlertEvent::ChangedFlashEvent)) return "changed";
    return "";
  }

  test::TempFolder m_folder;
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  std::string m_title = "Ridge Sentinel";
  test::TestClock m_cycleClock;
  test::TestClock m_transitionClock;
  Clock* m_exitClock = nullptr;
  Clock* m_flashClock = nullptr;
  RecordingTrayShell m_shell;
  bool m_trayAvailable = true;
  int m_menuAnswer = 0;
  std::string m_menuTitle;
  std::vector<std::string> m_menuItems;
  QPoint m_menuAt;
  // Declared last, so it is destroyed before the clocks, boxes and shell it points to, even where
  // TearDown did not get to reset it.
  test::WindowProgram m_window;
};

// Hiding into the tray with statuses in the table.
struct HideCase {
  const char* name;
  std::vector<std::string> statuses;
  // The expected result of Blink after hiding: "down", "changed" or empty for no blink.
  std::string blink;
};

class HideIntoTrayTest : public TrayWindowTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(HideIntoTrayTest, AddsTheNormalIconAndBlinksForTheFirstAlertRow) {
  const HideCase& c = GetParam();
  CMonitorDlg& dlg = Shown(c.statuses);
  EXPECT_FALSE(dlg.tray()->InTray());
  Hide(dlg);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(dlg.tray()->InTray());
  // The sink keeps its own idea of whether the window is visible, and it has to follow the hide,
  // or alerts would still be treated as seen on screen.
  EXPECT_FALSE(dlg.alertSink().IsMainWindowVisible());
  const auto adds = m_shell.CallsOf(Kind::Add);
  // An assertion that stops the test, because adds[0] is read next. Exactly one call also shows
  // that hiding does not add the icon twice.
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].imageId, kIdTrayIcon);
  EXPECT_EQ(adds[0].tip, "Ridge Sentinel");
  EXPECT_EQ(Blink(dlg), c.blink);
}

// The topmost alert row decides, not the graver status: "CHANGED" in row 1 above "SERVER DOWN" in
// row 2 gives "changed", and the reverse order gives "down". "WAS DOWN" counts as an outage, while
// "Page Not Found" and "No Connection" start no blink.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HideIntoTrayTest,
    ::testing::Values(HideCase{"NoAlertStatus", {"", "OK 10:11:12", "Page Not Found", "No Connection"}, ""},
                      HideCase{"WasDown", {"OK 10:11:12", "WAS DOWN"}, "down"},
                      HideCase{"ServerDown", {"SERVER DOWN"}, "down"},
                      HideCase{"ChangedAboveServerDown", {"", "CHANGED", "SERVER DOWN"}, "changed"},
                      HideCase{"ServerDownAboveChanged", {"SERVER DOWN", "CHANGED"}, "down"},
                      HideCase{"EmptyTable", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayWindowTest, OutageWhileVisibleGivesNoNoticeUntilTheWindowHides) {
  CMonitorDlg& dlg = Shown({""});
  MarkDown(Context(dlg), "http://127.0.0.1:1/site0", "127.0.0.1");
  EXPECT_EQ(dlg.siteList().sites().ReadRow(0).status, "SERVER DOWN");
  EXPECT_TRUE(m_shell.Calls().empty()) << "no notice, no blink while the window is shown";
  EXPECT_EQ(Blink(dlg), "");

  Hide(dlg);
  // Nothing was requested before the hide, so this blink comes from the status found in the table
  // at that moment. The notice is not made up for afterwards.
  EXPECT_EQ(Blink(dlg), "down") << "hiding later starts the blink";
  EXPECT_TRUE(m_shell.CallsOf(Kind::Notice).empty());
}

TEST_F(TrayWindowTest, AlertsInTheTrayPopUpNoticesAndReplaceTheBlink) {
  // Row 2 already holds "WAS DOWN", so hiding alone requests the outage blink. It is also the row
  // that MarkDownAgain reports later.
  CMonitorDlg& dlg = Shown({"", "", "WAS DOWN"});
  Hide(dlg);
  MarkDown(Context(dlg), "http://127.0.0.1:1/site0", "127.0.0.1");
  EXPECT_EQ(Blink(dlg), "down");
  MarkChanged(Context(dlg), "http://127.0.0.1:1/site1");
  EXPECT_EQ(Blink(dlg), "changed") << "the second alert replaces the first blink";
  MarkDownAgain(Context(dlg), "http://127.0.0.1:1/site2");
  EXPECT_EQ(Blink(dlg), "changed") << "an outage again gives a notice and no signal";

  const auto notices = m_shell.CallsOf(Kind::Notice);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].notice.text, "\nServer is down:\n\nhttp://127.0.0.1:1/site0");
  EXPECT_EQ(notices[1].notice.text, "\nWeb page was changed:\n\nhttp://127.0.0.1:1/site1");
  EXPECT_EQ(notices[2].notice.text, "\nServer is down:\n\nhttp://127.0.0.1:1/site2");
  for (const auto& call : notices) {
    EXPECT_EQ(call.notice.title, "Ridge Sentinel Alert");
    // The notice carries milliseconds: 30 seconds become 30000.
    EXPECT_EQ(call.notice.timeoutMs, 30000);
  }
  // An outage is told with the warning icon, a change with the information icon.
  EXPECT_TRUE(notices[0].notice.isError);
  EXPECT_FALSE(notices[1].notice.isError);
  EXPECT_TRUE(notices[2].notice.isError);
  EXPECT_TRUE(m_shell.CallsOf(Kind::DesktopNotice).empty());
}

TEST_F(TrayWindowTest, LongTitleAndAddressAreCutInTipTitleAndText) {
  // Eighty characters are longer than the 63 allowed for the icon's tip and the notice's title,
  // yet fit the notice's own tip, so the limits can be told apart.
  m_title = std::string(80, 'R');
  CMonitorDlg& dlg = Shown({""});
  const std::string address = "http://127.0.0.1:1/" + std::string(300, 'p');
  Hide(dlg);
  MarkChanged(Context(dlg), "http://127.0.0.1:1/site0");
  // Called directly because the row's address is short. The lead with its line breaks takes 24
  // characters and the address 319, so 343 characters are cut to 255 and 231 of the address
  // remain.
  dlg.tray()->ShowTrayNotice("Web page was changed:", address, 30, true);

  EXPECT_EQ(m_shell.CallsOf(Kind::Add).at(0).tip, std::string(63, 'R'));
  const auto notices = m_shell.CallsOf(Kind::Notice);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].notice.tip, std::string(80, 'R')) << "127 characters in a notice";
  // The cut falls inside the eighty letters of the window title, so nothing of the " Alert" ending
  // is left.
  EXPECT_EQ(notices[1].notice.title, std::string(63, 'R'));
  EXPECT_EQ(notices[1].notice.text.size(), 255u);
  EXPECT_EQ(notices[1].notice.text, ("\nWeb page was changed:\n\n" + address).substr(0, 255));
}

// The icon's mouse actions while the window is in the tray and blinking.
struct ActivationCase {
  const char* name;
  QSystemTrayIcon::ActivationReason reason;
  // The command the recorded menu returns. It matters for the Context reason, the one that opens
  // the menu.
  int menuAnswer;
  bool restores;
  bool opensMenu;
};

class TrayActivationTest : public TrayWindowTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(TrayActivationTest, ClickAndShowRestoreAndStopTheBlinkOthersDoNothing) {
  const ActivationCase& c = GetParam();
  m_menuAnswer = c.menuAnswer;
  CMonitorDlg& dlg = Shown({"SERVER DOWN"});
  Hide(dlg);
  ASSERT_EQ(Blink(dlg), "down");
  // Forgets the icon added by the hide, so that the checks for Add and Remove below speak of the
  // activation alone.
  m_shell.Clear();

  dlg.OnTrayActivated(c.reason);
  // The entries are filled in by the trackMenu callback, so a non-empty list means that the menu
  // was opened.
  EXPECT_EQ(!m_menuItems.empty(), c.opensMenu);
  if (c.opensMenu) {
    EXPECT_EQ(m_menuTitle, "Popup menu");
    EXPECT_EQ(m_menuItems, (std::vector<std::string>{"Show=32773", "-", "Exit=32774"}));
    EXPECT_EQ(m_menuAt, QCursor::pos()) << "the menu opens at the cursor";
  }
  EXPECT_EQ(dlg.isVisible(), c.restores);
  EXPECT_EQ(dlg.tray()->InTray(), !c.restores);
  if (c.restores) {
    EXPECT_FALSE(dlg.isMinimized());
    EXPECT_TRUE(dlg.alertSink().IsMainWindowVisible());
    EXPECT_EQ(Blink(dlg), "");
    // The blink thread takes the restore once, after its current step,
    // and then sleeps: the event does not stay set.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Another thread clears the event in its own time, so the test polls every 5 ms and gives up
    // after 5 seconds. The expectation after the loop then tells success from a timeout.
    while (dlg.tray()->IsEventSet(AlertEvent::RestoreIconEvent) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(dlg.tray()->IsEventSet(AlertEvent::RestoreIconEvent));
    EXPECT_FALSE(m_shell.CallsOf(Kind::Remove).empty());
    // An Add here would mean that the blink thread had put the icon back after the restore removed
    // it.
    EXPECT_TRUE(m_shell.CallsOf(Kind::Add).empty());
  } else {
    EXPECT_EQ(Blink(dlg), "down");
    EXPECT_TRUE(m_shell.CallsOf(Kind::Remove).empty());
  }
  EXPECT_FALSE(dlg.exitPathDone());
}

// MenuShow and MenuDismissed arrive with the same reason and differ in the menu's answer, which
// shows that opening the menu does not restore the window by itself.
INSTANTIATE_TEST_SUITE_P(
    Actions, TrayActivationTest,
    ::testing::Values(ActivationCase{"LeftClick", QSystemTrayIcon::Trigger, 0, true, false},
                      ActivationCase{"MenuShow", QSystemTrayIcon::Context, ID_POPUP_SHOW, true, true},
                      ActivationCase{"MenuDismissed", QSystemTrayIcon::Context, 0, false, true},
                      ActivationCase{"DoubleClick", QSystemTrayIcon::DoubleClick, 0, false, false},
                      ActivationCase{"MiddleClick", QSystemTrayIcon::MiddleClick, 0, false, false},
                      ActivationCase{"Unknown", QSystemTrayIcon::Unknown, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A click on the balloon while the window is in the tray: the notices that
// came, in order, and what the click leads to.
struct BalloonCase {
  const char* name;
  std::vector<std::pair<std::string, size_t>> notices;  // "changed", "down again" or "down" of a row
  int deleteRow;                                        // deleted before the click; -1 for none
  std::vector<int> selected;
  std::string changesOf;  // the address of the "Changes" window opened; empty for none
};

// GoogleTest finds this overload by argument type and prints the case's name. Without it, a
// failing parameter would be shown as raw bytes.
void PrintTo(const BalloonCase& c, std::ostream* out) {
  *out << c.name;
}

class BalloonClickTest : public TrayWindowTest, public ::testing::WithParamInterface<BalloonCase> {};

TEST_P(BalloonClickTest, BringsTheWindowWithTheLatestNoticesRowAndAChangesWindow) {
  const BalloonCase& c = GetParam();
  CMonitorDlg& dlg = Shown({"", "", ""});
  Hide(dlg);
  for (const auto& [kind, row] : c.notices) {
    if (kind == "changed") MarkChanged(Context(dlg), Address(row));
    if (kind == "down again") MarkDownAgain(Context(dlg), Address(row));
    if (kind == "down") MarkDown(Context(dlg), Address(row), "127.0.0.1");
  }
  // A misspelt kind in the table matches none of the three branches and raises no notice, so the
  // count stops the test here.
  ASSERT_EQ(m_shell.CallsOf(Kind::Notice).size(), c.notices.size());
  // The row goes after its notice was raised. With row 1 deleted the click must select nothing,
  // not whichever site now stands at that index.
  if (c.deleteRow >= 0) dlg.sites().DeleteRow(c.deleteRow);
  // Empties the selection so that whatever is selected later was selected by the click.
  dlg.siteList().clearSelection();

  dlg.OnTrayNoticeClicked();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.tray()->InTray());
  EXPECT_EQ(dlg.siteList().SelectedRows(), c.selected);
  if (!c.selected.empty()) {
    EXPECT_TRUE(dlg.siteList().isVisibleTo(&dlg)) << "the row is in sight";
    EXPECT_EQ(dlg.siteList().currentIndex().row(), c.selected.front());
  }
  // The lookup goes through the dialog's children, so a "Changes" window has to be parented to the
  // dialog to be found here.
  const auto changes = dlg.findChildren<ChangesWindow*>();
  if (c.changesOf.empty()) {
    EXPECT_TRUE(changes.empty());
  } else {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0]->isVisible());
    // The header is compared by its beginning, so the text after the address is free to change.
    EXPECT_EQ(changes[0]->header()->text().toStdString().substr(0, c.changesOf.size()), c.changesOf);
  }
}

// The latest notice alone counts. In LatestOnly a change of row 1 is followed by an outage of row
// 2: the click selects row 2 and opens no "Changes" window for the older change.
INSTANTIATE_TEST_SUITE_P(
    Notices, BalloonClickTest,
    ::testing::Values(
        BalloonCase{"Change", {{"changed", 1}}, -1, {1}, "http://127.0.0.1:1/site1"},
        BalloonCase{"LatestOnly", {{"changed", 1}, {"down again", 2}}, -1, {2}, ""},
        BalloonCase{"LatestChange", {{"down again", 2}, {"changed", 0}}, -1, {0}, "http://127.0.0.1:1/site0"},
        BalloonCase{"SiteDeletedSince", {{"changed", 1}}, 1, {}, ""},
        // Both kinds of outage notice lead to their row.
        BalloonCase{"FirstOutage", {{"down", 1}}, -1, {1}, ""},
        BalloonCase{"DownAgain", {{"down again", 1}}, -1, {1}, ""},
        BalloonCase{"FirstOutageAfterAChange", {{"changed", 0}, {"down", 2}}, -1, {2}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that could not be mailed is told wherever the window is: the
// balloon in the tray, the desktop's notice while the window is shown (where
// an outage's notice would be dropped), and a click on it just brings the
// window back.
TEST_F(TrayWindowTest, AMailFailureIsANoticeInTheTrayAndWhileTheWindowIsShown) {
  CMonitorDlg& dlg = Shown({""});
  // The shown case runs first because it leaves the window on screen. The second pass hides it,
  // and its click has to bring it back.
  for (const bool inTray : {false, true}) {
    SCOPED_TRACE(inTray ? "in the tray" : "shown");
    m_shell.Clear();
    if (inTray) Hide(dlg);
    // The failure is reported from a thread other than the window's. Joining it first means that
    // the call has returned before the events are processed.
    std::thread sender([&dlg] { dlg.ShowMailFailure("the server is busy (421 later)"); });
    sender.join();
    const Kind kind = inTray ? Kind::Notice : Kind::DesktopNotice;
    // The notice may still be waiting in the UI thread's event queue after the join, so events are
    // processed until it arrives, for at most 100 rounds.
    for (int i = 0; i < 100 && m_shell.CallsOf(kind).empty(); ++i) QCoreApplication::processEvents();
    const auto notices = m_shell.CallsOf(kind);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].notice, ComposeTrayNotice("Ridge Sentinel", kLeadMailFailed,
                                                   "the server is busy (421 later)", 30, true));
    EXPECT_TRUE(m_boxes.shown.empty());
    dlg.OnTrayNoticeClicked();
    EXPECT_TRUE(dlg.isVisible());
    // A mail failure belongs to no site, so the click must not select a row as an alert's notice
    // would.
    EXPECT_TRUE(dlg.siteList().SelectedRows().empty());
  }
}

TEST_F(TrayWindowTest, MenuExitShowsTheWindowAndTakesTheClosePathWithItsQuestion) {
  m_menuAnswer = ID_POPUP_EXIT;
  CMonitorDlg& dlg = Shown({"CHANGED"}, /*autorun=*/1);
  Hide(dlg);

  bool shownAtQuestion = false;
  // The callback samples the window's visibility while the question is being answered. Checking
  // after the call could not tell whether the window was shown before or after the question.
  m_boxes.SetNextAnswer(MessageAnswer::No,
                        [&](const test::RecordingBoxes::Shown&) { shownAtQuestion = dlg.isVisible(); });
  dlg.OnTrayActivated(QSystemTrayIcon::Context);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "Do you really want to exit?");
  EXPECT_TRUE(shownAtQuestion) << "the window is shown before the close";
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.exitPathDone()) << "No keeps the program running";
  EXPECT_EQ(Blink(dlg), "");

  // Answering No left the window on screen, so it is hidden again to let the Yes path start from
  // the tray as well.
  Hide(dlg);
  m_boxes.SetNextAnswer(MessageAnswer::Yes);
  m_shell.Clear();
  dlg.OnTrayActivated(QSystemTrayIcon::Context);
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_FALSE(dlg.tray()->InTray());
  EXPECT_FALSE(m_shell.Present()) << "the exit path removes the icon";
  EXPECT_TRUE(dlg.tray()->FlashThreadEnded()) << "the exit waited for the blink thread";
}

// A blink thread that does not see its stop: its first wait lasts until
// the test lets it go.
class HeldClock final : public Clock {
 public:
  int64_t NowSeconds() override { return 0; }
  TimeOfDay LocalTimeOfDay() override { return {}; }
  void Pause(uint32_t) override {}
  // Neither the timeout nor the events are looked at until Release, so a stop set meanwhile goes
  // unnoticed. Once released, the wait reports whichever event is set, which lets the thread see
  // its stop.
  int WaitForEvents(std::span<ManualResetEvent* const> events, uint32_t) override {
    std::unique_lock lock(m_mutex);
    m_condition.wait(lock, [this] { return m_released; });
    return FirstSetEvent(events);
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    // The flag stays set, so later waits return at once, and a Release that comes before the first
    // wait is not lost.
    m_released = true;
    m_condition.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_released = false;
};

TEST_F(TrayWindowTest, ExitWaitEndsAfterTwentySecondsWhenTheBlinkThreadDoesNotEnd) {
  HeldClock flashClock;
  test::TestClock exitClock;
  // Both clocks must be in place before Shown, which copies the pointers into the window's
  // environment.
  m_flashClock = &flashClock;
  m_exitClock = &exitClock;
  CMonitorDlg& dlg = Shown({""});
  const int64_t start = exitClock.NowMs();
  dlg.OnSessionEnd();
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_FALSE(dlg.tray()->FlashThreadEnded());
  // The wait is measured on the test's clock, as the number of steps times the length of a step.
  // Together with the blink thread not having ended, it shows that the exit gave up at its limit.
  EXPECT_EQ(exitClock.NowMs() - start, int64_t{kExitWaitSteps} * kExitWaitStepMs);
  // The order matters: the thread is let go first, then the window is destroyed. flashClock is a
  // local that is gone before TearDown runs, so leaving the reset to TearDown would let the thread
  // use a dead clock.
  flashClock.Release();
  m_window.reset();
}

TEST_F(TrayWindowTest, WithoutANotificationAreaHidingMinimisesAndNoticesGoToTheDesktop) {
  m_trayAvailable = false;
  CMonitorDlg& dlg = Shown({"", "WAS DOWN", ""});
  Hide(dlg);
  EXPECT_TRUE(dlg.isVisible()) << "on the task bar, not hidden";
  EXPECT_TRUE(dlg.isMinimized());
  EXPECT_FALSE(dlg.tray()->InTray());
  EXPECT_TRUE(m_shell.CallsOf(Kind::Add).empty());
  EXPECT_EQ(Blink(dlg), "") << "nothing blinks";
  // Qt still calls a minimised window visible, but the sink does not. That difference is what lets
  // the alerts below become notices.
  EXPECT_FALSE(dlg.alertSink().IsMainWindowVisible());

  MarkDown(Context(dlg), "http://127.0.0.1:1/site0", "127.0.0.1");
  MarkDownAgain(Context(dlg), "http://127.0.0.1:1/site1");
  MarkChanged(Context(dlg), "http://127.0.0.1:1/site2");
  EXPECT_EQ(Blink(dlg), "");
  const auto notices = m_shell.CallsOf(Kind::DesktopNotice);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].notice,
            ComposeTrayNotice("Ridge Sentinel", "Server is down:", "http://127.0.0.1:1/site0", 30, true));
  EXPECT_EQ(notices[1].notice.text, "\nServer is down:\n\nhttp://127.0.0.1:1/site1");
  EXPECT_EQ(notices[2].notice.text, "\nWeb page was changed:\n\nhttp://127.0.0.1:1/site2");

  // Restored from the task bar: shown again, so notices are the tray's.
  dlg.showNormal();
  EXPECT_TRUE(dlg.alertSink().IsMainWindowVisible());
  m_shell.Clear();
  // With the window shown again, a tray notice must not turn into a desktop notice, though there
  // is still no notification area.
  dlg.tray()->ShowTrayNotice("Server is down:", "x", 30, true);
  EXPECT_TRUE(m_shell.CallsOf(Kind::DesktopNotice).empty());

  // A panel started meanwhile is used from the next hide on.
  m_trayAvailable = true;
  Hide(dlg);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(dlg.tray()->InTray());
  EXPECT_EQ(Blink(dlg), "down") << "the first alert row is the outage";
}

TEST_F(TrayWindowTest, StartAtLogonHidesIntoTheTrayAtItsSecondStep) {
  // The store is seeded directly because Shown takes no program arguments. "CHANGED" is the status
  // that survives a start, so it can still choose the blink at the second step.
  test::SeedStore(m_folder / "registry.db", {.sites = {{"http://127.0.0.1:1/a", "CHANGED", {}}}});
  MonitorDlgEnvironment env = Env();
  env.arguments = {"ridge-sentinel", "boot"};
  m_window = test::WindowProgram(std::move(env));
  CMonitorDlg& dlg = *m_window;
  // As in Shown, the cycle is parked before StartUp so that no check replaces the stored status.
  test::ParkUntilStop(m_cycleClock, dlg.state().stopRequested);
  ASSERT_TRUE(dlg.StartUp().proceed);
  dlg.show();

  // The sequence's timer is fired by hand, which lets the state between the two steps be checked
  // without waiting.
  dlg.bootSequence().OnTimer();
  EXPECT_TRUE(dlg.isMinimized());
  EXPECT_TRUE(dlg.isVisible()) << "the first step stays on the task bar";
  EXPECT_FALSE(dlg.tray()->InTray());
  // Unlike a hide without a notification area, this minimising leaves the sink's view unchanged;
  // it changes when the window goes into the tray.
  EXPECT_TRUE(dlg.alertSink().IsMainWindowVisible());

  dlg.bootSequence().OnTimer();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(dlg.tray()->InTray());
  EXPECT_EQ(Blink(dlg), "changed");

  // The window was minimised before it was hidden, so the restore has to undo both, or it would
  // come back as a task bar entry.
  dlg.RestoreFromTray();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.isMinimized());
  EXPECT_FALSE(dlg.tray()->InTray());
}

}  // namespace
}  // namespace rs
