/*
 * Runs the monitor's main window in-process through start-up, daily use and exit, and checks what
 * the user sees, what the message boxes say and what the store file holds afterwards. A test seeds
 * the store file, builds a window over it, acts through Qt events or the table, and reads the
 * store back or starts a second window on the same file as the next run. The check cycle runs on a
 * thread of its own and is steered by a test clock whose pause handler decides how far it gets.
 * That handler and the answers to expected boxes must therefore be set before the call that starts
 * the cycle or opens the box. The later tests cover mailed reports, the settings dialog, and how
 * failures of the store and the history are told.
 */
#include "ui/monitor_dlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "../alerts/recording_tray_shell.h"
#include "../alerts/scripted_smtp_server.h"
#include "engine/check_cycle.h"
#include "engine/engine_state.h"
#include "full_disk.h"
#include "other_connection.h"
#include "pagetext/page_text_store.h"
#include "platform/autostart.h"
#include "raw_tcp_server.h"
#include "recording_boxes.h"
#include "settings/caption_fit.h"
#include "settings/settings_dlg.h"
#include "temp_folder.h"
#include "ui/application.h"
#include "ui/changes_window.h"
#include "ui/history_window.h"
#include "ui/list_drawing.h"
#include "ui/site_list_ctrl.h"
#include "ui/store_reports.h"
#include "window_test_support.h"

namespace rs {
namespace {

using test::ReadStore;
using test::SeedSite;
using test::SeedStore;
using test::StoreSeed;

// The windows of one test share the store path, the message boxes and the temporary folders, so a
// second window built here behaves as the program's next start. Each window gets a test clock of
// its own.
class MonitorDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TheTestApp();
    m_boxes.Reset();
  }

  void TearDown() override {
    // Windows go while the boxes still exist, since a window may report something as it is
    // destroyed. The second reset then drops whatever was said on the way out.
    m_windows.clear();
    m_boxes.Reset();
  }

  std::filesystem::path StorePath() const { return m_folder / "registry.db"; }

  // Builds the environment of one window. The product title is copied into the branding loader
  // here, so a test that wants another title must set m_title before it calls this. A test may
  // change fields of the result before the window takes it over.
  MonitorDlgEnvironment Env(std::vector<std::string> arguments = {"ridge-sentinel"}) {
    MonitorDlgEnvironment env;
    env.storePath = StorePath();
    env.arguments = std::move(arguments);
    env.programPath = "/opt/ridge/bin/ridge-sentinel";
    env.boxes = &m_boxes;
    m_clocks.push_back(std::make_unique<test::TestClock>());
    // The environment holds a bare pointer. The clock itself is owned through a unique_ptr, so its
    // address stays the same when the vector grows for a second window.
    env.net.clock = m_clocks.back().get();
    env.net.connectTimeoutSeconds = 2;
    env.net.stallTimeoutSeconds = 2;
    // Both reference hosts lie on the loopback address, so the cycle has no outside host to ask
    // about the state of the network.
    env.net.referenceHost1 = env.net.referenceHost2 = "127.0.0.1:1";
    // The advert's maker refuses at once; its files go to a folder of the test's own.
    env.makerSite = "http://127.0.0.1:1";
    env.tempDir = &m_tempDir;
    // The parked cycle ends within milliseconds of the stop request.
    env.exitClock = &RealClock();
    // The double-click test opens a page text store of its own on this same folder, both to
    // prepare texts for the window and to read back what the window did to them.
    env.cacheHome = m_folder / "cache";
    env.stateHome = m_stateHome.path();
    env.loadBranding = [title = m_title](BrandingBlock& branding) {
      branding = BrandingBlock{};
      branding.productTitle = title;
      return BrandingStatus::Ok;
    };
    return env;
  }

  // A window whose check cycle waits in its first pause until the stop.
  CMonitorDlg& NewWindow(MonitorDlgEnvironment env) {
    // The cast holds because Env() puts a TestClock there; an environment with another kind of
    // clock must not come through here. The pointer is read before the environment is moved into
    // the window.
    test::TestClock* clock = static_cast<test::TestClock*>(env.net.clock);
    m_windows.emplace_back(std::move(env));
    CMonitorDlg& dlg = *m_windows.back();
    // Parking needs the window's own stop flag, so it can be set up only once the window exists,
    // and it must be in place before StartUp() launches the cycle. A test that replaces the pause
    // handler afterwards does so in the same gap.
    test::ParkUntilStop(*clock, dlg.state().stopRequested);
    return dlg;
  }

  // Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions need a function that
  // returns void. A start that fails is recorded, and the test goes on with the window it gets.
  CMonitorDlg& Started(std::vector<std::string> arguments = {"ridge-sentinel"}) {
    CMonitorDlg& dlg = NewWindow(Env(std::move(arguments)));
    const StartUpResult result = dlg.StartUp();
    EXPECT_TRUE(result.proceed);
    return dlg;
  }

  // A started window over these sites, active and showing the site list.
  CMonitorDlg& ShowingSites(const StoreSeed& seed) {
    // The seed must be in the file before the window starts, since the window reads it in
    // StartUp(). The list view is chosen last because a normal start opens with the advert view,
    // and tests that click cells or press list keys need the list on screen.
    SeedStore(StorePath(), seed);
    CMonitorDlg& dlg = Started();
    dlg.show();
    dlg.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.ShowSiteListMode();
    return dlg;
  }

  // Asks whether the control would be visible if the window were, so the answer is also right
  // before the window's first show(). isVisible() would be false for every control then.
  static bool Shows(CMonitorDlg& dlg, int id) { return dlg.Control(id)->isVisibleTo(&dlg); }

  std::vector<std::string> ShownTexts() const {
    std::vector<std::string> texts;
    for (const test::RecordingBoxes::Shown& message : m_boxes.shown) texts.push_back(message.text);
    return texts;
  }

  test::TempFolder m_folder;
  // The history's state folder, apart from the store's.
  test::TempFolder m_stateHome;
  test::TempFolder m_runtime;
  // Built from m_runtime's path, so it has to be declared after that folder.
  PrivateTempDir m_tempDir{TempDirPlaces{m_runtime.path().string(), "", ::geteuid()}};
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  std::string m_title = "Ridge Sentinel";
  // Clocks outlive the windows whose cycles pause on them.
  std::vector<std::unique_ptr<test::TestClock>> m_clocks;
  // Declared last and so destroyed first: the windows go before the clocks, boxes and folders they
  // point to, even if TearDown() did not clear them.
  std::vector<test::WindowProgram> m_windows;
};

TEST_F(MonitorDlgTest, FirstStartAsksTermsBeforeWindowAndCheckCycleAndOnlyOnce) {
  SeedStore(StorePath(), {.readTerms = 0, .autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}}});
  m_title = "Harbor Watch";
  CMonitorDlg& dlg = NewWindow(Env());

  // Each starting value is the opposite of what the test expects. If the question never opened,
  // the callback would not run and the checks below would fail instead of passing by default.
  struct AtQuestion {
    bool windowVisible = true;
    bool cycleStarted = true;
    int rows = -1;
    int autorun = -1;
  } at;
  // The callback runs inside StartUp() while the question is open, which gives a look at the
  // moment between loading the store and launching the check cycle.
  m_boxes.SetNextAnswer(MessageAnswer::Yes, [&](const test::RecordingBoxes::Shown&) {
    at.windowVisible = dlg.isVisible();
    // checkerFinished is true while no cycle has been launched, and turns false when one runs. Its
    // negation therefore reads as "the cycle has started".
    at.cycleStarted = !dlg.state().checkerFinished.load();
    at.rows = dlg.siteList().sites().RowCount();
    at.autorun = dlg.settings().Autorun.load();
  });
  ASSERT_TRUE(dlg.StartUp().proceed);

  EXPECT_FALSE(at.windowVisible);
  EXPECT_FALSE(at.cycleStarted) << "the terms come before the check cycle";
  EXPECT_EQ(at.rows, 1) << "sites are loaded before the terms";
  EXPECT_EQ(at.autorun, 1) << "settings are loaded before the terms";
  EXPECT_FALSE(dlg.state().checkerFinished.load()) << "the check cycle runs after the terms";

  const std::vector<test::RecordingBoxes::Shown> shown = m_boxes.shown;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, TermsPromptText());
  EXPECT_EQ(shown[0].caption, "Harbor Watch");
  EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(shown[0].icon, MessageIcon::Question);
  EXPECT_EQ(shown[0].defaultAnswer, MessageAnswer::No);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "Harbor Watch");
  // Read back while the window is still running: the agreement is already in the file before the
  // exit path has saved anything.
  EXPECT_EQ(ReadStore(StorePath()).readTerms, 1);

  // Ends the first run so that its cycle is stopped and its save is done before the next window
  // opens the same file. No answer is queued for that second start, so a question would show up in
  // the boxes.
  dlg.OnSessionEnd();
  m_boxes.Reset();
  CMonitorDlg& next = NewWindow(Env());
  ASSERT_TRUE(next.StartUp().proceed);
  EXPECT_TRUE(m_boxes.shown.empty()) << "the terms never come again";
  EXPECT_EQ(next.siteList().sites().RowCount(), 1) << "the store root does not follow the product title";
}

// A double-click on a "CHANGED" row opens its "Changes" window, on any other
// row its "History" window; Clear Status then takes the new text as the base.
TEST_F(MonitorDlgTest, DoubleClickOnAChangedRowShowsItsChangeAndClearStatusRebasesIt) {
  const std::string changed = "http://127.0.0.1:1/changed";
  const std::string quiet = "http://127.0.0.1:1/quiet";
  // The quiet row is row 0 and the changed one row 1. The changed row's fingerprint equals that of
  // the second text kept below, so list and text store agree on which text is the current one.
  SeedStore(StorePath(),
            {.sites = {{quiet, "OK 10:00:00", {5, 5, 5, 5}}, {changed, "CHANGED", {2, 2, 2, 2}}}});
  test::TestClock clock;
  PageTextStore texts(m_folder / "cache", clock);
  // The first text becomes the base and the second the change against it. The window later shows
  // the pair as "- before" and "+ after", without the paragraph tags.
  texts.Keep(changed, {1, 1, 1, 1}, "<p>before</p>", false);
  texts.Keep(changed, {2, 2, 2, 2}, "<p>after</p>", true);
  CMonitorDlg& dlg = Started();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // A normal start shows the advert view. The list must be on screen before its cells have a place
  // that a mouse event can hit.
  static_cast<QPushButton*>(dlg.Control(kIdNoThanks))->click();
  ASSERT_TRUE(dlg.siteList().isVisible());
  // Looks the windows up afresh at each call, among the main window's children, so the same
  // expression serves to count them before and after each double-click.
  const auto changesWindows = [&dlg] { return dlg.findChildren<ChangesWindow*>(); };
  CSiteListCtrl& list = dlg.siteList();
  const auto doubleClick = [&list](int row, int column) {
    const QRect cell = list.visualRect(list.model()->index(row, column));
    // A cell that is not laid out has an empty rectangle, and its centre would send the click to
    // some other place. This check names the cell instead of letting a later count fail without a
    // reason.
    EXPECT_FALSE(cell.isEmpty()) << row << "," << column;
    const QPoint at = cell.center();
    // As a mouse sends it: a click, then the second press as a double-click.
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  const auto historyWindows = [&dlg] { return dlg.findChildren<HistoryWindow*>(); };
  doubleClick(0, kColumnAddress);
  EXPECT_TRUE(changesWindows().empty()) << "a row that did not change has no diff";
  ASSERT_EQ(historyWindows().size(), 1u);
  EXPECT_EQ(historyWindows().front()->address(), quiet);
  EXPECT_FALSE(historyWindows().front()->notice()->isVisible()) << "the program keeps the history it reads";
  doubleClick(1, kColumnStatus);
  EXPECT_EQ(historyWindows().size(), 1u);
  ASSERT_EQ(changesWindows().size(), 1u);
  ChangesWindow* window = changesWindows().front();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->header()->text().toStdString().substr(0, changed.size()), changed);
  // The diff is worked out off the UI thread.
  QSignalSpy compared(window, &ChangesWindow::compared);
  // Compared() is asked first because the worker may have finished before the spy was connected,
  // in which case no further signal would come. Otherwise the wait runs the event loop for up to
  // ten seconds.
  ASSERT_TRUE(window->Compared() || compared.wait(10'000));
  std::vector<std::string> lines;
  for (int i = 0; i < window->lines()->count(); ++i)
    lines.push_back(window->lines()->item(i)->text().toStdString());
  EXPECT_EQ(lines, (std::vector<std::string>{"- before", "+ after"}));
  window->close();

  static_cast<QPushButton*>(dlg.Control(kIdClearStatus))->click();
  EXPECT_EQ(dlg.sites().CellText(1, kColumnStatus), "");
  // Read through the test's own store object, so this is what the command left in the cache folder
  // and not something the window merely holds. The former change, "after", is now the base, and no
  // change is left.
  const std::optional<KeptPages> kept = texts.Read(changed);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "after");
  EXPECT_FALSE(kept->changed);
}

TEST_F(MonitorDlgTest, DeclinedTermsEndTheStartWithCode1AndSaveNothing) {
  SeedStore(StorePath(), {.readTerms = 0, .sites = {{"http://127.0.0.1:1/a", "CHANGED", {4, 3, 2, 1}}}});
  CMonitorDlg& dlg = NewWindow(Env());
  m_boxes.SetNextAnswer(MessageAnswer::No);

  const StartUpResult result = dlg.StartUp();
  EXPECT_FALSE(result.proceed);
  EXPECT_EQ(result.exitCode, 1);
  // True here means that no cycle was launched, since the refused question made StartUp() return
  // before that step.
  EXPECT_TRUE(dlg.state().checkerFinished.load()) << "the check cycle never started";
  EXPECT_FALSE(dlg.isVisible());

  const test::StoredState stored = ReadStore(StorePath());
  EXPECT_EQ(stored.readTerms, 0);
  ASSERT_EQ(stored.sites.size(), 1u);
  EXPECT_EQ(stored.sites[0].status, "CHANGED");
  EXPECT_EQ(stored.sites[0].fingerprint, (SiteFingerprint{4, 3, 2, 1}));

  m_boxes.Reset();
  m_boxes.SetNextAnswer(MessageAnswer::No);
  // No agreement was stored, so a new start on the same file has to ask again. The boxes were
  // reset before it, which makes the single text below that of the second start.
  EXPECT_FALSE(NewWindow(Env()).StartUp().proceed);
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{TermsPromptText()}) << "asked again at the next start";
}

TEST_F(MonitorDlgTest, DamagedBrandingEndsTheStartBeforeTheStore) {
  MonitorDlgEnvironment env = Env();
  env.loadBranding = [](BrandingBlock&) { return BrandingStatus::Damaged; };
  CMonitorDlg& dlg = NewWindow(std::move(env));
  m_boxes.SetNextAnswer(MessageAnswer::Ok);

  const StartUpResult result = dlg.StartUp();
  EXPECT_FALSE(result.proceed);
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<test::RecordingBoxes::Shown> shown = m_boxes.shown;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, BrandingDamageMessage());
  EXPECT_EQ(shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(dlg.store(), nullptr);
  // This test seeds no store, so a file at the path could only have been made by the start itself.
  EXPECT_FALSE(std::filesystem::exists(StorePath()));
}

TEST(TermsOfUseTest, TextHasTheSentenceThreeSectionsAndTheQuestion) {
  const std::string text = TermsPromptText();
  const std::string opening =
      "Use of this software requires your agreement to the following standard terms and conditions:";
  // rfind() with position 0 can match at the beginning only, so it gives 0 when the text starts
  // with this string and npos otherwise. The same idiom checks prefixes further down.
  EXPECT_EQ(text.rfind(opening + "\r\n\r\nDisclaimer and Release...\r\n", 0), 0u);
  const size_t severability = text.find("\r\n\r\nSeverability...\r\n");
  const size_t law = text.find("\r\n\r\nLaw...\r\n");
  EXPECT_NE(severability, std::string::npos);
  EXPECT_NE(law, std::string::npos);
  EXPECT_LT(severability, law);
  const std::string ending = std::string("\r\n\r\n\r\n") + kTermsQuestion;
  ASSERT_GT(text.size(), ending.size());
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
  // The text ends with three line ends before the question, that is two blank lines. Four in a row
  // would mean a wider gap somewhere, for instance where a section came out empty.
  EXPECT_EQ(text.find("\r\n\r\n\r\n\r\n"), std::string::npos);
  // Walks every character, since each line feed must follow a carriage return. The test for i > 0
  // keeps a line feed at the very start from reading in front of the text.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
}

struct BootCase {
  std::string word;
  bool bootStart;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a parameter in failure
// messages, in place of the struct's raw bytes. It must stay in the namespace of BootCase for
// that.
void PrintTo(const BootCase& c, std::ostream* out) {
  *out << '"' << c.word << '"';
}

// Adds a parameter to the window fixture, so each word gets a fresh store, boxes and window.
class BootWordTest : public MonitorDlgTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootWordTest, OnlyTheExactWordIsAStartAtLogon) {
  SeedStore(StorePath(), {});
  // The word is the first argument after the program's name. The trailing "extra" shows that
  // further arguments do not spoil the match, and "boot now" is passed as one argument, so it is
  // not the word "boot" followed by another.
  CMonitorDlg& dlg = Started({"ridge-sentinel", GetParam().word, "extra"});
  const bool boot = GetParam().bootStart;
  auto* minimizeTimer = dlg.findChild<QTimer*>("bootMinimizeTimer");
  auto* hideTimer = dlg.findChild<QTimer*>("bootHideTimer");
  ASSERT_NE(minimizeTimer, nullptr);
  ASSERT_NE(hideTimer, nullptr);

  EXPECT_EQ(dlg.state().bootStart.load(), boot);
  EXPECT_EQ(dlg.settings().ProgramPath.Get(), "/opt/ridge/bin/ridge-sentinel");
  // A start at logon opens with the site list, any other start with the advert view and its "No
  // Thanks" button. The window is not shown yet, which is why Shows() asks relative to it.
  EXPECT_EQ(Shows(dlg, kIdSiteList), boot);
  EXPECT_EQ(Shows(dlg, kIdBrowser), !boot);
  EXPECT_EQ(Shows(dlg, kIdNoThanks), !boot);
  EXPECT_EQ(minimizeTimer->isActive(), boot);
  EXPECT_EQ(hideTimer->isActive(), boot);
  if (boot) {
    EXPECT_EQ(minimizeTimer->interval(), kBootMinimizeDelayMs);
    EXPECT_EQ(hideTimer->interval(), kBootHideDelayMs);
  }
  // At a start at logon the advert's first build is not waited for; else
  // the first showing of the window lets the check cycle begin.
  EXPECT_EQ(dlg.state().firstAdvertLoadPending.load(), !boot);
  dlg.show();
  // The first build of the advert runs once the window is on the screen.
  QCoreApplication::processEvents();
  EXPECT_FALSE(dlg.state().firstAdvertLoadPending.load());
  EXPECT_EQ(Shows(dlg, kIdSiteList), boot) << "the first showing keeps the first view";
}

INSTANTIATE_TEST_SUITE_P(Words, BootWordTest,
                         ::testing::Values(BootCase{"boot", true}, BootCase{"Boot", false},
                                           BootCase{"/boot", false}, BootCase{"boot now", false}),
                         [](const ::testing::TestParamInfo<BootCase>& info) {
                           // GoogleTest allows letters, digits and underscores in such names, so
                           // other characters become underscores. The index keeps the names apart:
                           // "/boot" at index 2 becomes "_boot_2", and "boot now" at index 3
                           // becomes "boot_now_3".
                           std::string name;
                           for (const char c : info.param.word) name += std::isalnum(c) ? c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST_F(MonitorDlgTest, StartAtLogonMinimisesOnTheFirstTimerEventAndHidesOnTheNext) {
  SeedStore(StorePath(), {});
  test::ManualStepTimers timers;
  MonitorDlgEnvironment env = Env({"ridge-sentinel", "boot"});
  // Replaces the window's timers with ones that the test fires by hand, so no real 2 or 20 seconds
  // go by. The maker has to be in the environment before the window takes it over.
  env.makeStepTimer = timers.Maker();
  CMonitorDlg& dlg = NewWindow(std::move(env));
  ASSERT_TRUE(dlg.StartUp().proceed);
  // Timers are looked up by the name the window gave them. at() throws when the window made no
  // timer of that name, which fails the test here instead of at a null pointer later.
  test::ManualStepTimer& minimizeTimer = *timers.byName.at("bootMinimizeTimer");
  test::ManualStepTimer& hideTimer = *timers.byName.at("bootHideTimer");
  EXPECT_EQ(minimizeTimer.interval, 2000);
  EXPECT_EQ(hideTimer.interval, 20000);
  dlg.show();
  ASSERT_FALSE(dlg.isMinimized());

  // Either timer's event does the pending step.
  hideTimer.Fire();
  // The hide timer came first, yet it did the minimise step, as that one was pending. The step
  // also stopped the minimise timer and left the hide timer running for what remains.
  EXPECT_TRUE(dlg.isMinimized());
  EXPECT_TRUE(dlg.keepOnTaskBar()) << "the first step stays on the task bar";
  EXPECT_FALSE(minimizeTimer.active);
  EXPECT_TRUE(hideTimer.active);

  // The minimise timer is already inactive, but fired by hand it still does the second step: what
  // happens depends on the step that is due, not on which timer reports. After it both timers are
  // stopped.
  minimizeTimer.Fire();
  EXPECT_FALSE(dlg.keepOnTaskBar());
  EXPECT_FALSE(hideTimer.active);
  EXPECT_TRUE(dlg.isMinimized());
  EXPECT_TRUE(Shows(dlg, kIdSiteList)) << "minimising never switches the view";

  // Both steps are spent. The window is brought back as a user would do it, and a late event of
  // either timer must not put it away again.
  dlg.showNormal();
  minimizeTimer.Fire();
  hideTimer.Fire();
  EXPECT_FALSE(dlg.isMinimized()) << "later events of the timers change nothing";
  EXPECT_FALSE(dlg.exitPathDone());
}

TEST_F(MonitorDlgTest, ViewsFollowNoThanksHideAndRestore) {
  SeedStore(StorePath(), {});
  CMonitorDlg& dlg = Started();
  dlg.show();
  EXPECT_TRUE(Shows(dlg, kIdBrowser));
  EXPECT_TRUE(Shows(dlg, kIdShowDetails));
  EXPECT_FALSE(Shows(dlg, kIdSiteList));
  EXPECT_FALSE(Shows(dlg, kIdNew));
  EXPECT_TRUE(static_cast<QTextBrowser*>(dlg.Control(kIdBrowser))->toPlainText().isEmpty());

  static_cast<QPushButton*>(dlg.Control(kIdNoThanks))->click();
  for (const int id : {kIdSiteList, kIdNew, kIdEdit, kIdDelete, kIdClearStatus, kIdWebBrowser, kIdSettings,
                       kIdHideToTray, kIdHelp, kIdFreeGift, kIdDistribute})
    EXPECT_TRUE(Shows(dlg, id)) << id;
  for (const int id : {kIdBrowser, kIdNoThanks, kIdShowDetails, kIdOwnAds, kIdFreeGiftLeft})
    EXPECT_FALSE(Shows(dlg, id)) << id;

  // "Hide to Tray" leaves this window minimised. Restoring it then switches from the list back to
  // the advert view, although the list was showing when it was hidden.
  static_cast<QPushButton*>(dlg.Control(kIdHideToTray))->click();
  EXPECT_TRUE(dlg.isMinimized());
  dlg.showNormal();
  EXPECT_TRUE(Shows(dlg, kIdBrowser)) << "a restore brings the advert view back";
  EXPECT_FALSE(Shows(dlg, kIdOwnAds));
  EXPECT_FALSE(Shows(dlg, kIdFreeGiftLeft));

  // Writing the setting alone moves nothing on screen. The view is chosen anew in
  // ShowAdvertMode(), which then falls back to the site list.
  dlg.settings().ShowAdvert = 0;
  dlg.ShowAdvertMode();
  EXPECT_TRUE(Shows(dlg, kIdSiteList)) << "without the advert the advert view is the site list";
  EXPECT_FALSE(Shows(dlg, kIdBrowser));
}

// What the layout must give whatever font the desktop has: in each view,
// every control shown lies inside the window and clear of the others, and
// every button's caption is whole inside the face its sunken edge leaves.
// The form's size, at which the window keeps the form's layout exactly.
constexpr QSize kDesignSize(675, 600);

TEST_F(MonitorDlgTest, EachViewShowsEveryControlWholeAndClearOfTheOthersAtEverySize) {
  SeedStore(StorePath(), {});
  CMonitorDlg& dlg = Started();
  dlg.show();
  EXPECT_EQ(dlg.size(), kDesignSize) << "a first start opens at the form's size";
  EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  // The smallest size fits a screen of 1024 x 540 with a frame of up to 40
  // pixels in height and 10 in width.
  EXPECT_LE(dlg.minimumSize().width() + 10, 1024);
  // Together with the check above, this limits the smallest window to 1014 x 500 pixels: 1024 less
  // 10 for the frame's width, and 540 less 40 for its height.
  EXPECT_LE(dlg.minimumSize().height() + 40, 540);
  EXPECT_GE(dlg.maximumSize().height(), 2000);
  EXPECT_FALSE(dlg.windowIcon().isNull());
  EXPECT_NE(qobject_cast<CSiteListCtrl*>(dlg.Control(kIdSiteList)), nullptr);
  EXPECT_NE(qobject_cast<QTextBrowser*>(dlg.Control(kIdBrowser)), nullptr);

  // Two different controls carry the caption "Get Your Free Gift", one per view, so buttons are
  // matched to this table by control and not by text.
  const std::map<int, const char*> captions = {
      {kIdNew, "New"},
      {kIdEdit, "Edit"},
      {kIdDelete, "Delete"},
      {kIdDistribute, "Distribute This Software"},
      {kIdHelp, "Help"},
      {kIdClearStatus, "Clear Status"},
      {kIdWebBrowser, "Web Browser"},
      {kIdSettings, "Settings"},
      {kIdShowDetails, "Show Me The Details"},
      {kIdNoThanks, "No Thanks"},
      {kIdFreeGift, "Get Your Free Gift"},
      {kIdHideToTray, "Hide to Tray"},
      {kIdOwnAds, "Put Your Own Ads Here"},
      {kIdFreeGiftLeft, "Get Your Free Gift"},
  };
  // Every button of the window is one of these, with its caption whole.
  for (QPushButton* button : dlg.findChildren<QPushButton*>()) {
    // Compares widget pointers. A button added to the window without an entry in the table ends
    // the search at end() and fails the test by its text.
    const auto known = std::find_if(captions.begin(), captions.end(),
                                    [&](const auto& entry) { return dlg.Control(entry.first) == button; });
    ASSERT_NE(known, captions.end()) << button->text().toStdString();
    // The button's own text also carries the mark of its mnemonic, which takes no room on the
    // face. The shown caption is what is compared with the table and measured against the width.
    const QString shown = ShownCaption(button->text());
    EXPECT_EQ(shown.toStdString(), known->second);
    // Neither a default nor an auto-default button may exist: QDialog would press such a button on
    // Enter, and the test for Escape and Enter expects that key to run no command.
    EXPECT_FALSE(button->isDefault() || button->autoDefault()) << known->second;
    const QStyle& style = *button->style();
    // Counts the sunken edge, the style's button margin and its frame once for each side. The
    // caption's width plus this sum must fit into the button, so a wider desktop font shows up
    // here as a failure.
    const int margins = 2 * (CClientEdgeButton::kEdgeWidth + style.pixelMetric(QStyle::PM_ButtonMargin) +
                             style.pixelMetric(QStyle::PM_DefaultFrameWidth));
    EXPECT_LE(button->fontMetrics().horizontalAdvance(shown) + margins, button->width()) << known->second;
    EXPECT_GE(button->height(), button->fontMetrics().height()) << known->second;
  }

  std::vector<int> ids = {kIdSiteList, kIdBrowser};
  for (const auto& entry : captions) ids.push_back(entry.first);
  std::map<int, QRect> atDesign;
  // Taken before the first resize, while the window still has the form's size. The last loop of
  // the test compares against these positions after the window has been made small, then large.
  for (const int id : ids) atDesign[id] = dlg.Control(id)->geometry();

  const QSize large(1600, 1000);
  // Keyed by window height, which works because the three sizes have different heights: at most
  // 500, then 600, then 1000.
  std::map<int, int> listHeight;
  for (const QSize size : {dlg.minimumSize(), kDesignSize, large}) {
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    dlg.resize(size);
    // A window that refused the size would make the measurements below belong to some other size,
    // so the test stops here.
    ASSERT_EQ(dlg.size(), size);
    listHeight[size.height()] = dlg.Control(kIdSiteList)->height();
    for (const bool advertView : {false, true}) {
      SCOPED_TRACE(advertView ? "advert view" : "site list view");
      advertView ? dlg.ShowAdvertMode() : dlg.ShowSiteListMode();
      std::vector<QWidget*> shown;
      for (const int id : ids)
        if (QWidget* control = dlg.Control(id); control && control->isVisible()) shown.push_back(control);
      // Guards the loops below, which would pass with nothing in the list. The 11 of the site list
      // view are the list and the ten buttons that the test of the views names.
      EXPECT_GE(shown.size(), advertView ? 3u : 11u);
      for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(dlg.rect().contains(shown[i]->geometry())) << shown[i]->objectName().toStdString();
        // Starting at i + 1 compares each pair once and no control with itself.
        for (size_t j = i + 1; j < shown.size(); ++j)
          EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
              << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString();
      }
    }
  }
  EXPECT_GT(listHeight[large.height()], listHeight[kDesignSize.height()]);
  EXPECT_GT(listHeight[kDesignSize.height()], listHeight[dlg.minimumSize().height()]);
  // The bottom row stays at the bottom, the right-hand buttons at the right.
  const QRect hide = dlg.Control(kIdHideToTray)->geometry();
  // QRect::right() and bottom() name the last pixel inside, one less than x plus width. The same
  // offset is on both sides of each comparison, so it cancels and the gap to the window's edge is
  // compared exactly.
  EXPECT_EQ(large.width() - hide.right(), kDesignSize.width() - atDesign[kIdHideToTray].right());
  EXPECT_EQ(large.height() - hide.bottom(), kDesignSize.height() - atDesign[kIdHideToTray].bottom());

  // Back at the form's size, every control stands where the form put it.
  dlg.resize(kDesignSize);
  for (const int id : ids) EXPECT_EQ(dlg.Control(id)->geometry(), atDesign[id]) << id;
}

TEST_F(MonitorDlgTest, TheButtonsOfEachViewHaveMnemonicsOfTheirOwn) {
  CMonitorDlg& dlg = ShowingSites({.sites = {{"http://127.0.0.1:1/a", kStatusChanged, {1, 2, 3, 4}}}});
  for (const bool advertView : {false, true}) {
    SCOPED_TRACE(advertView ? "advert view" : "site list view");
    advertView ? dlg.ShowAdvertMode() : dlg.ShowSiteListMode();
    // A new set for each view: buttons of different views may share a letter, because they are not
    // on screen together. Within a view, insert() reports a letter that is already taken.
    std::set<int> keys;
    for (QPushButton* button : dlg.findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
      ASSERT_FALSE(mnemonic.isEmpty()) << button->text().toStdString();
      EXPECT_TRUE(keys.insert(mnemonic[0].toCombined()).second) << button->text().toStdString();
    }
  }
  // A mnemonic presses its button: Alt+C clears the statuses.
  dlg.ShowSiteListMode();
  QTest::keyClick(&dlg, Qt::Key_C, Qt::AltModifier);
  // The button's press is shown for a moment before it acts.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.sites().CellText(0, kColumnStatus).empty(); }));
}

TEST_F(MonitorDlgTest, SizeAndPlaceAreKeptForTheNextRun) {
  // The position is given relative to the usable area, so a panel at the top or left of the screen
  // does not cover the spot and make the window manager shift the window.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  {
    CMonitorDlg& dlg = ShowingSites({.sites = {{"http://127.0.0.1:1/a", "", {}}}});
    dlg.resize(700, 500);
    dlg.move(area.x() + 40, area.y() + 30);
    QCoreApplication::processEvents();
    dlg.OnClose();
    // The first window is destroyed before the next one starts, so what the second one knows of
    // size and place came through the store.
    m_windows.clear();
  }
  // This seeds the store again, with no sites. The saved size and place must survive that, as the
  // next two checks rely on them.
  CMonitorDlg& dlg = ShowingSites({});
  EXPECT_EQ(dlg.size(), QSize(700, 500));
  EXPECT_EQ(dlg.frameGeometry().topLeft(), QPoint(area.x() + 40, area.y() + 30));
  // A size below the smallest (a hand edit) opens at the smallest.
  dlg.OnClose();
  m_windows.clear();
  {
    // The block closes this connection before another window opens the file.
    RegistryStore store(StorePath());
    ASSERT_EQ(SaveWindowPlacement(store, {100, 50, 0, 0}).kind, StoreSaveResult::Kind::Saved);
  }
  EXPECT_EQ(ShowingSites({}).size(), ShowingSites({}).minimumSize());
}

struct CloseWay {
  const char* name;
  void (*close)(CMonitorDlg&);
};

TEST_F(MonitorDlgTest, WithAutorunEveryWayOfClosingAsksAndNoKeepsRunning) {
  SeedStore(StorePath(), {.autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  // QWidget::close() comes through the close event, reject() is QDialog's own way out, and
  // OnClose() is called directly. They must meet in the same question, or one route would end the
  // program unasked.
  const std::vector<CloseWay> ways = {
      {"close", [](CMonitorDlg& d) { d.close(); }},
      {"reject", [](CMonitorDlg& d) { d.reject(); }},
      {"OnClose", [](CMonitorDlg& d) { d.OnClose(); }},
  };
  for (const CloseWay& way : ways) {
    m_boxes.Reset();
    m_boxes.SetNextAnswer(MessageAnswer::No);
    way.close(dlg);
    const std::vector<test::RecordingBoxes::Shown> shown = m_boxes.shown;
    ASSERT_EQ(shown.size(), 1u) << way.name;
    EXPECT_EQ(shown[0].text, kExitQuestion);
    EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(shown[0].defaultAnswer, MessageAnswer::Yes);
    EXPECT_TRUE(dlg.isVisible()) << way.name;
    EXPECT_FALSE(dlg.isMinimized()) << way.name;
    EXPECT_FALSE(dlg.state().stopRequested.load()) << way.name;
    EXPECT_FALSE(dlg.exitPathDone()) << way.name;
  }

  // Watches the dialog's own end signal, since an exit path that ran twice would show as a second
  // emission even though the window is gone after the first.
  QSignalSpy finished(&dlg, &QDialog::finished);
  m_boxes.SetNextAnswer(MessageAnswer::Yes);
  dlg.close();
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_TRUE(dlg.state().stopRequested.load());
  EXPECT_TRUE(dlg.state().checkerFinished.load());
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(MonitorDlgTest, WithoutAutorunClosingAsksNothing) {
  SeedStore(StorePath(), {.autorun = 0, .sites = {}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  QSignalSpy finished(&dlg, &QDialog::finished);
  dlg.close();
  EXPECT_TRUE(m_boxes.shown.empty());
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_EQ(finished.count(), 1);
  // The exit path has already run in close(). Both later calls must find that out and return, or
  // finished would be emitted again and the list saved a second time.
  dlg.OnClose();
  dlg.OnSessionEnd();
  EXPECT_EQ(finished.count(), 1) << "the exit path runs once";
}

TEST_F(MonitorDlgTest, SessionEndWhileTheExitQuestionIsOpenEndsTheProgram) {
  SeedStore(StorePath(), {.autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  // This row exists in the window's table alone. The store was seeded with one site, so two in the
  // file at the end prove that the session end saved the list.
  dlg.siteList().sites().AppendRow("http://127.0.0.1:1/b", "", {});
  QSignalSpy finished(&dlg, &QDialog::finished);
  // SIGTERM arrives while the user still looks at the question.
  m_boxes.SetNextAnswer(MessageAnswer::No, [&](const test::RecordingBoxes::Shown&) { dlg.OnSessionEnd(); });
  // OnSessionEnd() runs to its end inside this call, while the question is still open. The "No"
  // that the box returns afterwards comes too late to keep the program running, and finished is
  // still emitted once for both exits.
  dlg.close();
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(ReadStore(StorePath()).sites.size(), 2u);
}

TEST_F(MonitorDlgTest, SessionEndSavesAndStopsWithoutTheQuestion) {
  SeedStore(StorePath(), {.autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  // Changed in the table only, so finding it in the file below shows that the session end wrote
  // the list. Autorun is on in the seed, which would have brought the question at an ordinary
  // close.
  dlg.siteList().sites().SetCellText(0, kColumnStatus, "WAS DOWN");
  dlg.OnSessionEnd();
  EXPECT_TRUE(m_boxes.shown.empty());
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_TRUE(dlg.state().checkerFinished.load());
  const test::StoredState stored = ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), 1u);
  EXPECT_EQ(stored.sites[0].status, "WAS DOWN");
}

TEST_F(MonitorDlgTest, EndOfTheEventLoopRunsTheExitPath) {
  SeedStore(StorePath(), {.autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}}});
  CMonitorDlg& dlg = NewWindow(Env());
  // Queued before the loop exists, so it runs as soon as Run() has started the window and entered
  // the loop. The added row makes the save at the end visible: one site seeded, two in the file.
  QTimer::singleShot(0, &dlg, [&dlg] {
    dlg.siteList().sites().AppendRow("http://127.0.0.1:1/b", "", {});
    // What the session manager's quit amounts to.
    QCoreApplication::exit(0);
  });
  EXPECT_EQ(test::TheTestApp().Run(m_windows.back().program()), 0);
  EXPECT_TRUE(m_boxes.shown.empty());
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_EQ(ReadStore(StorePath()).sites.size(), 2u);
  // The end of the loop leaves no request to end the next one behind: a
  // dialog still runs modally afterwards.
  QDialog later;
  QTimer::singleShot(0, &later, &QDialog::accept);
  EXPECT_EQ(later.exec(), QDialog::Accepted);
}

TEST_F(MonitorDlgTest, EscapeAndEnterDoNothing) {
  SeedStore(StorePath(),
            {.autorun = 1, .sites = {{"http://127.0.0.1:1/a", "", {}}, {"http://127.0.0.1:1/b", "", {}}}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  dlg.ShowSiteListMode();
  CSiteListCtrl& list = dlg.siteList();
  QSignalSpy finished(&dlg, &QDialog::finished);

  auto* newButton = static_cast<QPushButton*>(dlg.Control(kIdNew));
  newButton->setFocus();
  const std::vector<std::pair<QWidget*, Qt::Key>> presses = {
      {&dlg, Qt::Key_Escape}, {newButton, Qt::Key_Escape}, {&list, Qt::Key_Escape}, {&dlg, Qt::Key_Return},
      {&dlg, Qt::Key_Enter},  {newButton, Qt::Key_Return}, {&list, Qt::Key_Return}};
  // Autorun is on in the seed, so a key that tried to close the window would leave the exit
  // question in the boxes. A key that pressed "New" or "Delete" would move the row count away from
  // 2.
  for (const auto& [widget, key] : presses) {
    QTest::keyClick(widget, key);
    EXPECT_TRUE(m_boxes.shown.empty()) << "no close attempt from key " << key;
    EXPECT_EQ(list.sites().RowCount(), 2) << "no command from key " << key;
  }
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(dlg.isVisible());

  list.selectionModel()->select(list.model()->index(1, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  static_cast<QPushButton*>(dlg.Control(kIdEdit))->click();
  // The in-place editor is a child of the list and exists while an edit is open, so finding one
  // shows that the edit began.
  auto* editor = list.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("http://127.0.0.1:1/typed");
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_TRUE(editor->isVisible()) << "Escape does not cancel the edit";
  EXPECT_EQ(editor->text().toStdString(), "http://127.0.0.1:1/typed");
  EXPECT_EQ(finished.count(), 0);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(list.sites().CellText(1, kColumnAddress), "http://127.0.0.1:1/typed");
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(MonitorDlgTest, ButtonsAndListKeysRunTheSiteCommands) {
  CMonitorDlg& dlg = ShowingSites({.sites = {{"http://127.0.0.1:1/a", "CHANGED", {}},
                                             {"http://127.0.0.1:1/b", "", {}},
                                             {"http://127.0.0.1:1/c", "", {}}}});
  CSiteListCtrl& list = dlg.siteList();
  // Set in the running table because a seeded status would not do: a start keeps "CHANGED" alone
  // and empties other statuses, as the test of closing and loading shows.
  list.sites().SetCellText(1, kColumnStatus, "OK 10:00:00");
  list.sites().SetCellText(2, kColumnStatus, "SERVER DOWN");
  const auto click = [&dlg](int id) { static_cast<QPushButton*>(dlg.Control(id))->click(); };

  // Clears what calls for attention, "CHANGED" and "SERVER DOWN", and leaves the "OK" line with
  // its time.
  click(kIdClearStatus);
  EXPECT_EQ(list.sites().CellText(0, kColumnStatus), "");
  EXPECT_EQ(list.sites().CellText(1, kColumnStatus), "OK 10:00:00");
  EXPECT_EQ(list.sites().CellText(2, kColumnStatus), "");

  // The selection model adds to what is already selected, so the old selection is dropped first.
  // Otherwise the delete below could take more than the one row.
  list.clearSelection();
  list.selectionModel()->select(list.model()->index(0, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  click(kIdDelete);
  ASSERT_EQ(list.sites().RowCount(), 2);
  EXPECT_EQ(list.sites().CellText(0, kColumnAddress), "http://127.0.0.1:1/b");
  // Row numbers are recounted after a delete: "/b" was number 2 and is number 1 once "/a" has
  // gone.
  EXPECT_EQ(list.sites().CellText(0, kColumnNumber), "1");

  list.setFocus();
  list.clearSelection();
  list.selectionModel()->select(list.model()->index(1, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(&list, Qt::Key_Delete);
  ASSERT_EQ(list.sites().RowCount(), 1);

  click(kIdNew);
  ASSERT_EQ(list.sites().RowCount(), 2);
  auto* editor = list.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), "http://");
  editor->setText("http://127.0.0.1:1/new");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(list.sites().CellText(1, kColumnAddress), "http://127.0.0.1:1/new");

  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Insert);
  ASSERT_EQ(list.sites().RowCount(), 3);
  EXPECT_EQ(list.sites().CellText(2, kColumnAddress), "no url");
}

// F5 asks the check cycle for the selected rows, or for every row when none
// is selected; a new or edited address is asked for once its edit ends, an
// edit that keeps the address is not.
TEST_F(MonitorDlgTest, CheckNowAsksTheCycleForTheSelectedRowsEveryRowOrANewAddress) {
  CMonitorDlg& dlg = ShowingSites({.sites = {{"http://127.0.0.1:1/a", "", {}},
                                             {"http://127.0.0.1:1/b", "", {}},
                                             {"http://127.0.0.1:1/c", "", {}}}});
  CSiteListCtrl& list = dlg.siteList();
  // Take() hands the collected requests over and empties them, so each step below sees what was
  // asked since the step before.
  CheckRequests& requests = dlg.state().checkRequests;
  // The cycle is parked in its first pause: only the test takes requests.
  ASSERT_FALSE(requests.Pending());
  using Addresses = std::set<std::string>;
  // An empty list clears the selection and selects nothing, which is the case where F5 asks for
  // every row.
  const auto select = [&list](std::initializer_list<int> rows) {
    list.clearSelection();
    for (const int row : rows)
      list.selectionModel()->select(list.model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };

  select({0, 2});
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_F5);
  CheckRequests::Asked asked = requests.Take();
  EXPECT_FALSE(asked.everyRow);
  EXPECT_EQ(asked.addresses, (Addresses{"http://127.0.0.1:1/a", "http://127.0.0.1:1/c"}));

  select({});
  QTest::keyClick(&dlg, Qt::Key_F5);
  asked = requests.Take();
  EXPECT_TRUE(asked.everyRow);
  EXPECT_TRUE(asked.addresses.empty());

  // Ends the open in-place edit with Return, the text typed over first
  // unless it is null.
  const auto endEdit = [&list](const char* typed) {
    // The ASSERT leaves this lambda and not the test, so a missing editor is reported here and the
    // checks after the call still run.
    auto* editor = list.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    if (typed) editor->setText(typed);
    QTest::keyClick(editor, Qt::Key_Return);
    // The closed editor is deleted by a posted event. Without sending that event now, the next
    // findChild() could return the old editor instead of the one just opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  static_cast<QPushButton*>(dlg.Control(kIdNew))->click();
  EXPECT_FALSE(requests.Pending()) << "the new row's placeholder is not checked";
  endEdit("http://127.0.0.1:1/new");
  asked = requests.Take();
  EXPECT_FALSE(asked.everyRow);
  EXPECT_EQ(asked.addresses, Addresses{"http://127.0.0.1:1/new"});

  select({1});
  static_cast<QPushButton*>(dlg.Control(kIdEdit))->click();
  // Return without typing ends the edit with the address it had. That must leave no request, which
  // the edit after it, with a new address, is the contrast to.
  endEdit(nullptr);
  EXPECT_FALSE(requests.Pending()) << "an unchanged address is not checked again";

  select({1});
  static_cast<QPushButton*>(dlg.Control(kIdEdit))->click();
  endEdit("http://127.0.0.1:1/edited");
  EXPECT_EQ(list.sites().CellText(1, kColumnAddress), "http://127.0.0.1:1/edited");
  EXPECT_EQ(requests.Take().addresses, Addresses{"http://127.0.0.1:1/edited"});
}

// The address editor takes what import and drop take: a whole address pasted
// behind the pre-filled "http://" is the pasted address, one without a scheme
// gets "http://", and anything else is refused with a box while the row stays
// in edit with the text as typed.
TEST_F(MonitorDlgTest, TheAddressEditorTakesTypedAndPastedAddressesAsImportDoes) {
  enum class Start { New, Edit, InPlace };
  struct Case {
    const char* name;
    Start start;
    std::string typed;
    std::string taken;  // empty: refused
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"pasted https behind http", Start::New, "http://https://127.0.0.1:1/pasted",
       "https://127.0.0.1:1/pasted", ""},
      {"pasted http behind http", Start::Edit, "http://http://127.0.0.1:1/p", "http://127.0.0.1:1/p", ""},
      {"pasted behind an upper-case scheme", Start::InPlace, "HTTP://https://127.0.0.1:1/x",
       "https://127.0.0.1:1/x", ""},
      {"no scheme", Start::New, "127.0.0.1:1/typed", "http://127.0.0.1:1/typed", ""},
      {"no scheme, blanks around", Start::InPlace, "  www.example.com/a  ", "http://www.example.com/a", ""},
      {"a whole address", Start::Edit, "https://www.example.com/a b", "https://www.example.com/a b", ""},
      {"another scheme", Start::New, "ftp://127.0.0.1:1/pub/", "", "only http and https addresses"},
      {"the pre-filled scheme alone", Start::New, "http://", "", "cannot be read as a web address"},
      {"no address at all", Start::InPlace, "javascript:alert(1)", "", "cannot be read as a web address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case seeds the store again and starts a window of its own, so the row and its address
    // are the same at the start of each.
    CMonitorDlg& dlg = ShowingSites({.sites = {{"http://127.0.0.1:1/a", "CHANGED", {}}}});
    // What the window of the case before said as it went is not this case's.
    m_boxes.Reset();
    CSiteListCtrl& list = dlg.siteList();
    list.clearSelection();
    list.selectionModel()->select(list.model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Three ways into the same editor: the two buttons, and the list's own edit of the cell, which
    // involves no button. The rules for an address must not depend on which one was used.
    switch (c.start) {
      case Start::New: static_cast<QPushButton*>(dlg.Control(kIdNew))->click(); break;
      case Start::Edit: static_cast<QPushButton*>(dlg.Control(kIdEdit))->click(); break;
      case Start::InPlace: list.edit(list.model()->index(0, kColumnAddress)); break;
    }
    // A new row is appended behind the single seeded one, at index 1. The other two ways edit row
    // 0.
    const int row = c.start == Start::New ? 1 : 0;
    // Read while the editor is open and nothing is accepted yet. For a new row this is the
    // placeholder, which a refused address must leave in the cell.
    const std::string before = list.sites().CellText(row, kColumnAddress);
    auto* editor = list.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QString::fromStdString(c.typed));
    QTest::keyClick(editor, Qt::Key_Return);
    // processEvents() does not deliver deferred deletions, so they are sent by name first. Only
    // then does an editor that is still found below mean an edit that is still open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (!c.taken.empty()) {
      EXPECT_EQ(list.sites().CellText(row, kColumnAddress), c.taken);
      EXPECT_TRUE(m_boxes.shown.empty());
      EXPECT_EQ(list.findChild<QLineEdit*>(), nullptr) << "the edit ended";
      continue;
    }
    EXPECT_EQ(list.sites().CellText(row, kColumnAddress), before) << "the row kept its address";
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    // The message quotes the text as typed, on a line of its own, with the reason in brackets on
    // the next. Searching for both parts together makes sure the quoted text was not shortened or
    // corrected.
    EXPECT_NE(m_boxes.shown[0].text.find(c.typed + "\n("), std::string::npos) << m_boxes.shown[0].text;
    EXPECT_NE(m_boxes.shown[0].text.find(c.reason), std::string::npos) << m_boxes.shown[0].text;
    auto* again = list.findChild<QLineEdit*>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text().toStdString(), c.typed);
    // The editor must also sit at the refused cell. For a new row that is row 1, so an editor
    // reopened over row 0 would fail here.
    EXPECT_EQ(list.indexWidget(list.model()->index(row, kColumnAddress)), again);
  }
}

TEST_F(MonitorDlgTest, CloseSavesTheListAndTheNextStartLoadsIt) {
  SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {1, 2, 3, 4}},
                                    {"http://127.0.0.1:1/b", "", {5, 6, 7, 8}}}});
  CMonitorDlg& first = Started();
  first.show();
  CSiteListCtrl& list = first.siteList();
  // With "/a" gone, "/b" moves to row 0 and "/c" becomes row 1. The fingerprint 5, 6, 7, 8 must
  // move along with "/b" and turn up with it in the next run.
  list.sites().DeleteRow(0);
  list.sites().AppendRow("http://127.0.0.1:1/c", "", {});
  list.sites().SetCellText(0, kColumnStatus, "CHANGED");
  list.sites().SetCellText(1, kColumnStatus, "WAS DOWN");
  first.close();
  ASSERT_TRUE(first.exitPathDone());
  const test::StoredState stored = ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), 2u);
  // The file keeps "WAS DOWN", while the window started next shows that row with an empty status.
  // The dropping thus happens on loading, not on saving.
  EXPECT_EQ(stored.sites[1].status, "WAS DOWN") << "every status is saved";

  CMonitorDlg& next = Started();
  CSiteListCtrl& loaded = next.siteList();
  ASSERT_EQ(loaded.sites().RowCount(), 2);
  const SiteRow b = loaded.sites().ReadRow(0);
  EXPECT_EQ(b.address, "http://127.0.0.1:1/b");
  EXPECT_EQ(b.status, "CHANGED");
  EXPECT_EQ(b.fingerprint->Get(), (SiteFingerprint{5, 6, 7, 8}));
  const SiteRow c = loaded.sites().ReadRow(1);
  EXPECT_EQ(c.address, "http://127.0.0.1:1/c");
  EXPECT_EQ(c.status, "") << "only a change survives a restart";
  EXPECT_TRUE(c.fingerprint->Get().IsEmpty());
}

// Addresses are single-byte texts: one that is not UTF-8 is saved back at
// exit exactly as it was stored.
TEST_F(MonitorDlgTest, AddressThatIsNotUtf8ComesBackFromTheListByteForByte) {
  // Neither byte is valid here as UTF-8: 0xE9 opens a sequence that "/" cannot continue, and 0xFF
  // does not occur in UTF-8 at all. A conversion to Unicode and back that replaced unreadable
  // bytes would change the address.
  const std::string latin = "http://127.0.0.1:1/caf\xe9/\xff";
  SeedStore(StorePath(),
            {.sites = {{latin, kStatusChanged, {1, 2, 3, 4}}, {"http://127.0.0.1:1/b", "", {}}}});
  CMonitorDlg& dlg = Started();
  EXPECT_EQ(dlg.siteList().sites().ReadRow(0).address, latin);
  dlg.show();
  dlg.close();
  ASSERT_TRUE(dlg.exitPathDone());
  const test::StoredState stored = ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), 2u);
  EXPECT_EQ(stored.sites[0].address, latin);
  EXPECT_EQ(stored.sites[0].status, kStatusChanged);
}

TEST_F(MonitorDlgTest, ExitWaitServesTheCheckCyclesTableOperations) {
  SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  MonitorDlgEnvironment env = Env();
  // Fetched before the environment is moved into the window. The handler set on it below replaces
  // the parking that NewWindow() installed.
  auto* clock = static_cast<test::TestClock*>(env.net.clock);
  CMonitorDlg& dlg = NewWindow(std::move(env));
  // A check in progress when the stop comes: it still writes its status.
  bool wroteDuringExit = false;
  // A plain bool suffices, since the cycle's thread writes it and the test reads it after close()
  // has waited for that thread's work to end. inPause is atomic because both sides use it at the
  // same time.
  bool wrote = false;
  std::atomic<bool> inPause{false};
  clock->SetOnPause([&](uint32_t) {
    inPause = true;
    while (!dlg.state().stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!wrote) {
      wrote = true;
      // Runs on the cycle's thread while the UI thread is inside close(). It can succeed only if
      // the exit wait goes on serving table calls; an exit that merely blocked would leave this
      // call without an answer.
      wroteDuringExit = dlg.siteList().sites().SetStatus(0, "http://127.0.0.1:1/a", kStatusWasDown);
    }
  });
  ASSERT_TRUE(dlg.StartUp().proceed);
  dlg.show();
  // A stop request that comes before the cycle's first pause skips the
  // pause altogether; this case needs the cycle inside it.
  for (int i = 0; i < 5000 && !inPause; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(inPause);
  dlg.close();
  EXPECT_TRUE(dlg.state().checkerFinished.load());
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(wroteDuringExit) << "served while the exit path waited";
}

// The periodic save under way when the exit begins: the exit path leaves the
// store to it, waits for it, and every row is saved. Another connection holds
// the store's write lock, so that the save is still waiting to write when the
// window closes; the lock goes a moment into the exit.
TEST_F(MonitorDlgTest, ExitWhileThePeriodicSaveIsUnderWay) {
  constexpr int kRows = 1500;
  StoreSeed seed;
  // Addresses that fail before any connection, and "CHANGED", which the
  // check leaves as it is: the pass costs little.
  for (int i = 0; i < kRows; ++i)
    seed.sites.push_back({"http://[site" + std::to_string(i), kStatusChanged, {}});
  SeedStore(StorePath(), seed);
  MonitorDlgEnvironment env = Env();
  auto* clock = static_cast<test::TestClock*>(env.net.clock);
  CMonitorDlg& dlg = NewWindow(std::move(env));
  // The first pause makes the save due after the first pass; the cycle then
  // parks in its interval wait until the stop (the advert start wait goes
  // on until the window's first showing).
  std::atomic<int> pauses{0};
  // Runs on the cycle's thread at each pause. The first call moves the clock on and returns, later
  // ones return at once until the window has been shown, and after that the handler holds the
  // cycle until the stop.
  clock->SetOnPause([&](uint32_t) {
    if (pauses++ == 0) {
      clock->Advance(601'000);
      return;
    }
    if (dlg.state().firstAdvertLoadPending.load()) return;
    while (!dlg.state().stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(dlg.StartUp().proceed);
  // Something for the save to write: a save writes the rows that changed.
  for (int i = 0; i < kRows; ++i) dlg.sites().ReadRow(i).fingerprint->Set({7, 7, 7, 7});
  // BEGIN IMMEDIATE takes SQLite's write lock at once without writing anything. It is taken after
  // StartUp(), which needs the store itself, and before show(), which lets the cycle go on to its
  // save.
  auto writer = std::make_unique<test::OtherConnection>(StorePath(), "BEGIN IMMEDIATE;");
  ASSERT_TRUE(writer->ok());
  dlg.show();
  // The pass, then the save; the timer only bounds each wait for an event.
  QTimer tick;
  // WaitForMoreEvents blocks until an event arrives. The timer supplies one every 50 ms, so the
  // loop gets to look at the flag and at its deadline even when the window has nothing to do.
  tick.start(50);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!dlg.state().savingSites.load() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_TRUE(dlg.state().savingSites.load());
  // The lock has to be released from another thread because this one is about to be inside
  // close(). The 300 ms let the exit path begin and find the save still waiting.
  std::thread release([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.reset();
  });
  dlg.close();
  // Joined before the next ASSERT can leave the test: destroying a std::thread that is still
  // joinable ends the whole process.
  release.join();
  ASSERT_TRUE(dlg.exitPathDone());
  EXPECT_TRUE(dlg.state().checkerFinished.load()) << "the save went to its end";
  // Otherwise the released save may still be writing.
  for (int i = 0; i < 1000 && !dlg.state().checkerFinished.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const test::StoredState stored = ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), static_cast<size_t>(kRows));
  int empty = 0;
  for (int i = 0; i < kRows; ++i) {
    const SeedSite& site = stored.sites[static_cast<size_t>(i)];
    if (site.address.empty()) ++empty;
    EXPECT_EQ(site.address, seed.sites[static_cast<size_t>(i)].address);
    // One wrong row is enough to fail the test. Stopping here spares the log up to 1500 failures
    // of the same kind.
    if (site.address != seed.sites[static_cast<size_t>(i)].address) break;
  }
  EXPECT_EQ(empty, 0);
}

TEST_F(MonitorDlgTest, WindowThrownAwayMidFetchOutlivesItsCheckCycle) {
  // A server that takes the request and says nothing: the fetch lasts its
  // stall time-out, longer than any fixed grace period would.
  std::atomic<bool> fetching{false};
  test::RawTcpServer server([&](test::RawTcpServer& s, int fd) {
    s.ReadRequest(fd);
    fetching = true;
    // Holds the connection open without a reply until the client gives up. The 20 seconds lie well
    // beyond the 7 seconds after which the fetch stalls out, so it is the client that ends it.
    s.WaitForPeerClose(fd, 20'000);
  });
  ASSERT_TRUE(server.Start());
  SeedStore(StorePath(), {.sites = {{server.BaseUrl() + "/slow", "", {}}}});
  MonitorDlgEnvironment env = Env();
  env.net.stallTimeoutSeconds = 7;
  std::atomic<bool> threadEnded{false};
  // Wraps the cycle's body so that the flag is set after the body has returned. It therefore tells
  // of the end of the thread's work, not of the window's own bookkeeping.
  env.launchCheckCycle = [&](std::function<void()> body) {
    return std::thread([body = std::move(body), &threadEnded] {
      body();
      threadEnded = true;
    });
  };
  auto* clock = static_cast<test::TestClock*>(env.net.clock);
  CMonitorDlg& dlg = NewWindow(std::move(env));
  // An empty handler removes the parking set by NewWindow(), so the cycle passes its pauses and
  // reaches the fetch.
  clock->SetOnPause({});
  ASSERT_TRUE(dlg.StartUp().proceed);
  dlg.show();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fetching.load() && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
  ASSERT_TRUE(fetching.load());

  // Destroys the window with neither a close nor a session end before it. The destructor alone has
  // to stop the cycle and wait for its thread, here for a fetch that may take up to its stall
  // time-out.
  m_windows.clear();
  EXPECT_TRUE(threadEnded.load()) << "the check cycle ended before what it uses was destroyed";
}

TEST_F(MonitorDlgTest, MailReportRequestRunsLaterOnTheUiThread) {
  SeedStore(StorePath(), {});
  CMonitorDlg& dlg = Started();
  int runs = 0;
  std::thread::id ranOn;
  dlg.SetDownReportHandler([&] {
    ++runs;
    ranOn = std::this_thread::get_id();
  });
  // Posts from a second thread, as the check cycle does. That thread has ended before the count is
  // read, so a handler run directly by the call would already have counted.
  std::thread cycleSide([&dlg] { dlg.PostMailReportRequest(); });
  cycleSide.join();
  EXPECT_EQ(runs, 0) << "posted, not sent";
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Throws from its event handler, which stands for a slot or handler anywhere in the program that
// lets an exception out.
class Thrower final : public QObject {
 public:
  bool event(QEvent*) override { throw std::runtime_error("the handler broke"); }
};

TEST(CMonitorAppTest, StrayExceptionBecomesAMessage) {
  test::TheTestApp();
  Thrower thrower;
  QEvent event(QEvent::User);
  testing::internal::CaptureStderr();
  // sendEvent() goes through the application object's notify(), where the exception can be caught
  // before it passes through Qt. The event counts as not handled, and the reason goes to the error
  // stream.
  const bool handled = QCoreApplication::sendEvent(&thrower, &event);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(handled);
  EXPECT_NE(err.find("the handler broke"), std::string::npos) << err;
}

// A server that accepts one mail to one recipient.
test::ServerScript AcceptingOneMail() {
  using namespace test;
  // The awaited lines are, in the order of SMTP, the greeting, the sender, the recipient and DATA,
  // then QUIT after the mail itself. Each is answered before the next is awaited, so a client that
  // sent a second recipient would get the wrong reply.
  return {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"),  AwaitLine(),
          Say("250 ok\r\n"),    AwaitLine(), Say("250 ok\r\n"),     AwaitLine(),
          Say("354 go\r\n"),    AwaitData(), Say("250 queued\r\n"), AwaitLine(),
          Say("221 bye\r\n")};
}

class MailingWindowTest : public MonitorDlgTest {
 protected:
  // A started window whose mail goes to the port, with the list handed over.
  CMonitorDlg& MailingWindow(int port, const std::string& mailDownList,
                             const std::function<void(MonitorDlgEnvironment&)>& adjust = {}) {
    SeedStore(StorePath(), {});
    MonitorDlgEnvironment env = Env();
    env.smtpPort = port;
    // Runs before the window is built, since the window takes the environment over and later
    // changes to it would not reach it.
    if (adjust) adjust(env);
    CMonitorDlg& dlg = NewWindow(std::move(env));
    EXPECT_TRUE(dlg.StartUp().proceed);
    // Settings are read when the request is handled, not at start-up.
    dlg.settings().SendEmail = 1;
    dlg.settings().SmtpServer.Set("127.0.0.1");
    dlg.settings().EmailAddress.Set("admin@example.com");
    dlg.settings().SenderEmail.Set("monitor@example.com");
    // The list has a fixed size and starts as zeros. Copying at most size - 1 characters keeps the
    // last byte zero, which matters because std::string::copy() appends no terminator.
    std::array<char, kHostListSize> list{};
    mailDownList.copy(list.data(), list.size() - 1);
    dlg.state().mailDownList.Put(list);
    return dlg;
  }
};

// The check cycle's report request reaches the user's SMTP server from the
// UI thread, with the product title and the servers of the last pass.
TEST_F(MailingWindowTest, ReportRequestMailsTheServersOfTheLastPass) {
  test::ScriptedSmtpServer server({AcceptingOneMail()});
  ASSERT_TRUE(server.Start());
  m_title = "Harbor Watch";
  CMonitorDlg& dlg = MailingWindow(server.port(), "www.a.example\n\nwww.b.example");

  dlg.PostMailReportRequest();
  // Gives the posted request up to 200 rounds of the event loop and stops at the first mail
  // received. The extra round after it lets a message box, if the window wrongly opened one, come
  // up before the check.
  for (int i = 0; i < 200 && server.Received().empty(); ++i) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  const std::vector<std::string> received = server.Finish();

  ASSERT_EQ(received.size(), 1u);
  const std::string& mail = received[0];
  EXPECT_NE(mail.find("MAIL From: <monitor@example.com>\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("RCPT TO: <admin@example.com>\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Your Web Server Is Down\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Harbor Watch"), std::string::npos) << mail;
  EXPECT_NE(mail.find("www.a.example\r\n\r\nwww.b.example"), std::string::npos) << mail;
  EXPECT_TRUE(ShownTexts().empty()) << "a delivered report shows no message";
  dlg.OnSessionEnd();
}

// A report that fails opens no box: the reason is a notice (the desktop's,
// while the window is shown), and the report goes out at its retry.
TEST_F(MailingWindowTest, AFailedReportIsANoticeAndIsMailedWhenTheServerAnswersAgain) {
  // One script per connection: the first is turned away with a 421 greeting, the second is served
  // to the end.
  test::ScriptedSmtpServer server({{test::Say("421 mail.example busy\r\n")}, AcceptingOneMail()});
  ASSERT_TRUE(server.Start());
  test::RecordingTrayShell shell;
  test::TestClock mailClock;
  CMonitorDlg& dlg = MailingWindow(server.port(), "http://127.0.0.1:8080/", [&](MonitorDlgEnvironment& env) {
    env.trayShell = &shell;
    env.notifier = &shell;
    env.mailClock = &mailClock;
  });
  dlg.show();

  dlg.PostMailReportRequest();
  // The sender's thread fails, pauses on the test clock and sends again; the
  // notice comes through the event loop.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // A refused connection counts as received too, with whatever the client sent on it. That
        // is why two entries mean one failure and one delivery, and why the mail is looked for in
        // the second.
        return server.Received().size() == 2 &&
               !shell.CallsOf(test::RecordingTrayShell::Kind::DesktopNotice).empty();
      },
      20'000));
  const std::vector<std::string> received = server.Finish();

  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[1].find("http://127.0.0.1:8080/\r\n"), std::string::npos) << received[1];
  // A single pause of the first retry delay: the sender waited once on its own clock, and the
  // second attempt succeeded. The test clock records the pause without making the test wait for
  // it.
  EXPECT_EQ(mailClock.Pauses(), std::vector<uint32_t>{kReportRetryMs[0]});
  const auto notices = shell.CallsOf(test::RecordingTrayShell::Kind::DesktopNotice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].notice.text.find(kLeadMailFailed), std::string::npos) << notices[0].notice.text;
  EXPECT_NE(notices[0].notice.text.find("421 mail.example busy"), std::string::npos)
      << notices[0].notice.text;
  EXPECT_TRUE(ShownTexts().empty()) << "no box";
  dlg.OnSessionEnd();
  // The window goes before the shell and the clock it uses.
  m_windows.clear();
}

// A request posted as the exit path begins (the check cycle's last pass) is
// handled after it, and one may come later still: neither sends anything.
TEST_F(MailingWindowTest, NoReportAfterTheExitPathBegan) {
  test::ScriptedSmtpServer server({AcceptingOneMail()});
  ASSERT_TRUE(server.Start());
  CMonitorDlg& dlg = MailingWindow(server.port(), "www.a.example");

  // The request is posted but no event is processed before OnSessionEnd(), so it is still queued
  // when the exit path runs. The direct call further down stands for a request that arrives later
  // still.
  dlg.PostMailReportRequest();
  dlg.OnSessionEnd();
  ASSERT_TRUE(dlg.exitPathDone());
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  dlg.OnMailReportRequest();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  EXPECT_TRUE(server.Received().empty()) << "no connection, not a byte";
  EXPECT_TRUE(ShownTexts().empty());
}

// Presses "Settings" in the window's site-list view and runs `script` on
// the settings dialog once it is the modal window. A dialog the script
// leaves open is cancelled after 5 s, and the test fails. Answers whether
// the dialog came up.
bool RunSettingsFromWindow(CMonitorDlg& dlg, const std::function<void(CSettingsDlg&)>& script) {
  // The "Settings" button belongs to the site list view, and it has to be on screen to take a
  // mouse click.
  dlg.ShowSiteListMode();
  dlg.show();
  bool opened = false;
  // Both timers are tied to this object. It is destroyed when the function returns, which cancels
  // the five-second timer, so that it cannot reject a dialog that a later test has open.
  QObject guard;
  // Must be queued before the click: the click does not return until the modal dialog is closed,
  // so the script can run only from inside the dialog's own event loop.
  QTimer::singleShot(0, &guard, [&] {
    auto* settings = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
    if (settings == nullptr) return;
    opened = true;
    script(*settings);
  });
  QTimer::singleShot(5000, &guard, [] {
    if (auto* settings = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "the settings dialog was still open";
      settings->reject();
    }
  });
  QTest::mouseClick(qobject_cast<QPushButton*>(dlg.Control(kIdSettings)), Qt::LeftButton);
  return opened;
}

void ClickSettingsBox(CSettingsDlg& settings, int id) {
  auto* box = qobject_cast<QCheckBox*>(settings.Control(id));
  ASSERT_NE(box, nullptr);
  // Clicks 6 pixels from the left, on the tick mark. A check box reacts to its mark and label
  // only, so the centre of a wide box with a short label might miss both.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

TEST_F(MonitorDlgTest, SettingsButtonRunsTheSettingsDialogOverTheWindowsRecord) {
  SeedStore(StorePath(), {});
  MonitorDlgEnvironment env = Env();
  // The folders "config" and "autostart" are not made here, so writing the entry has to create
  // them as well.
  const std::filesystem::path entry = m_folder / "config" / "autostart" / kAutostartFileName;
  env.autostartEntry = entry;
  CMonitorDlg& dlg = NewWindow(std::move(env));
  ASSERT_TRUE(dlg.StartUp().proceed);

  ASSERT_TRUE(RunSettingsFromWindow(dlg, [&](CSettingsDlg& settings) {
    EXPECT_EQ(settings.parentWidget(), &dlg);
    EXPECT_EQ(settings.windowTitle(), "Settings");
    ClickSettingsBox(settings, kIdAutorun);
    QTest::mouseClick(qobject_cast<QPushButton*>(settings.Control(kIdSettingsOk)), Qt::LeftButton);
  }));

  EXPECT_EQ(dlg.settings().Autorun.load(), 1) << "OK writes into the window's record";
  EXPECT_EQ(ReadStore(StorePath()).autorun, 1);
  std::ifstream file(entry, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, AutostartEntryText("/opt/ridge/bin/ridge-sentinel").value_or("<none>"));
  EXPECT_TRUE(ShownTexts().empty());
  dlg.OnSessionEnd();
}

// A store that cannot be read at the start: one box naming the file and the
// reason, a run that works, and nothing written over the store.
TEST_F(MonitorDlgTest, AStoreThatCannotBeReadIsToldOnceAndNeverWrittenOver) {
  // A folder in the place of the store file: it cannot be opened as a file, whatever rights the
  // test runs with. The file inside it serves to show that nothing was removed or replaced.
  std::filesystem::create_directory(StorePath());
  {
    std::ofstream inside(StorePath() / "inside");
    inside << "kept";
  }
  CMonitorDlg& dlg = NewWindow(Env());
  // Answers are used in the order they are queued, so the "Ok" for the store's message must come
  // before the "Yes" for the terms.
  m_boxes.SetNextAnswer(MessageAnswer::Ok);
  m_boxes.SetNextAnswer(MessageAnswer::Yes);  // the terms: nothing could be read, so they are asked
  ASSERT_TRUE(dlg.StartUp().proceed);
  ASSERT_EQ(m_boxes.shown.size(), 2u) << "the store's box and the terms";
  const test::RecordingBoxes::Shown& told = m_boxes.shown[0];
  EXPECT_EQ(told.icon, MessageIcon::Error);
  EXPECT_NE(told.text.find(StorePath().string()), std::string::npos) << told.text;
  EXPECT_NE(told.text.find("Is a directory"), std::string::npos) << told.text;
  EXPECT_EQ(m_boxes.shown[1].text, TermsPromptText());
  EXPECT_EQ(dlg.siteList().sites().RowCount(), 0);

  dlg.show();
  // Gives the exit something it would want to save, so that leaving the store alone is a decision
  // and not for lack of changes.
  dlg.siteList().sites().AppendRow("http://127.0.0.1:1/new", "", {});
  dlg.close();
  ASSERT_TRUE(dlg.exitPathDone());
  EXPECT_EQ(m_boxes.shown.size(), 2u) << "a save that is refused is not told again";
  // A single name in the folder means that the store was not moved aside and no new one was made
  // beside it. The 4 bytes checked last are the word "kept".
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"registry.db"});
  EXPECT_EQ(std::filesystem::file_size(StorePath() / "inside"), 4u);
}

TEST_F(MonitorDlgTest, ADamagedStoreSetAsideIsToldWithWhereTheCopyWasKept) {
  {
    std::ofstream damaged(StorePath(), std::ios::binary);
    // Filler without the header of an SQLite file, so opening it as a database fails. The block
    // closes the stream first, which puts the bytes on disk before the window starts.
    damaged << std::string(4096, '\x5a');
  }
  CMonitorDlg& dlg = NewWindow(Env());
  m_boxes.SetNextAnswer(MessageAnswer::Ok);
  m_boxes.SetNextAnswer(MessageAnswer::Yes);  // the terms of the fresh store
  ASSERT_TRUE(dlg.StartUp().proceed);
  ASSERT_GE(m_boxes.shown.size(), 1u);
  const std::filesystem::path moved = dlg.store()->movedAsidePath();
  ASSERT_FALSE(moved.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(moved));
  const test::RecordingBoxes::Shown& told = m_boxes.shown[0];
  EXPECT_EQ(told.icon, MessageIcon::Warning);
  EXPECT_NE(told.text.find("could not be read"), std::string::npos) << told.text;
  EXPECT_NE(told.text.find(moved.string()), std::string::npos) << told.text;
  const std::vector<std::string> texts = ShownTexts();
  // Counts how often the same text was shown in the whole start, since the first box alone would
  // not reveal a repeat.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), told.text), 1);
  dlg.OnSessionEnd();
}

// A save that fails is told once, naming the file; at the end of a session
// no box is shown, since nobody could answer it.
TEST_F(MonitorDlgTest, AFailedSaveAtCloseIsToldOnceNamingTheFile) {
  SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  dlg.siteList().sites().AppendRow("http://127.0.0.1:1/b", "", {});
  {
    // The disk is full for the close alone. The start before it and the reading of the store after
    // it have to work, so the object's lifetime is kept to this block.
    test::FullDisk full;
    ASSERT_TRUE(full.ok());
    dlg.close();
  }
  ASSERT_TRUE(dlg.exitPathDone());
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_NE(m_boxes.shown[0].text.find(StorePath().string()), std::string::npos) << m_boxes.shown[0].text;
  EXPECT_EQ(ReadStore(StorePath()).sites.size(), 1u) << "the stored list stays as it was";

  m_boxes.Reset();
  // A second window reports for itself, so an empty list of boxes here is due to the session end
  // and not to the failure having been told before.
  CMonitorDlg& next = Started();
  next.siteList().sites().AppendRow("http://127.0.0.1:1/b", "", {});
  {
    test::FullDisk full;
    ASSERT_TRUE(full.ok());
    next.OnSessionEnd();
  }
  ASSERT_TRUE(next.exitPathDone());
  EXPECT_TRUE(m_boxes.shown.empty());
}

// A history that cannot be kept is told once, and the window and its store
// go on as ever.
TEST_F(MonitorDlgTest, AHistoryThatCannotBeKeptIsToldOnceAndTheStoreStillSaves) {
  // A plain file where the program's state folder belongs, so the history's folder cannot be made.
  // The store lies in another folder and is not affected.
  std::ofstream(m_stateHome / "ridge-sentinel") << "not a folder";
  SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  CMonitorDlg& dlg = Started();
  dlg.show();
  // The failure reaches the window through the event loop, so events are processed between short
  // sleeps, for about 2 seconds at the longest.
  for (int i = 0; i < 400 && m_boxes.shown.empty(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Warning);
  EXPECT_EQ(m_boxes.shown[0].text.rfind("The history of the checks cannot be kept (", 0), 0u)
      << m_boxes.shown[0].text;
  dlg.siteList().sites().AppendRow("http://127.0.0.1:1/b", "", {});
  dlg.close();
  ASSERT_TRUE(dlg.exitPathDone());
  EXPECT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(ReadStore(StorePath()).sites.size(), 2u);
}

TEST(StoreReportsTest, TellsTheFirstFailedSaveOnlyAndOnTheConsoleOnceNoBoxCanBeAnswered) {
  {
    test::RecordingBoxes boxes;
    StoreReports reports(boxes);
    reports.ReportHistoryFailure("disk I/O error");
    reports.ReportHistoryFailure("disk I/O error");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, HistoryFailedMessage("disk I/O error"));
  }
  const StoreSaveResult failed{StoreSaveResult::Kind::Failed, "/home/u/.config/OrchardGateworks/registry.db",
                               "database or disk is full"};
  {
    test::RecordingBoxes boxes;
    StoreReports reports(boxes);
    // Neither a good save nor a refused one opens a box, and neither uses up the one report: the
    // first failure after them is still told, and the second is not.
    reports.ReportSave({StoreSaveResult::Kind::Saved, failed.file, ""});
    reports.ReportSave({StoreSaveResult::Kind::Refused, failed.file, ""});
    EXPECT_TRUE(boxes.shown.empty());
    reports.ReportSave(failed);
    reports.ReportSave(failed);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, StoreSaveFailedMessage(failed));
    EXPECT_NE(boxes.shown[0].text.find(failed.file.string()), std::string::npos);
    EXPECT_NE(boxes.shown[0].text.find(failed.reason), std::string::npos);
  }
  {
    // The buffer is zeroed and the stream gets one byte less than its size, so the text read from
    // it later is terminated however much was written.
    char buffer[512] = {};
    std::FILE* console = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(console, nullptr);
    test::RecordingBoxes boxes;
    StoreReports reports(boxes, console);
    reports.UseConsole();
    reports.ReportSave(failed);
    reports.ReportSave(failed);
    // The stream is buffered, so closing it is what brings the line into the buffer. It must come
    // before the comparison.
    std::fclose(console);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(std::string(buffer),
              "ridge-sentinel: the settings and site list could not be saved to "
              "/home/u/.config/OrchardGateworks/registry.db (database or disk is full)\n");
  }
}

// What the history log tells of its file: each kind once a run, a file
// held by another told as retried, a damaged one with where it was kept.
TEST(StoreReportsTest, TellsEachKindOfHistoryNoticeOnce) {
  test::RecordingBoxes boxes;
  StoreReports reports(boxes);
  const std::vector<HistoryNotice> notices = {
      {HistoryNotice::Kind::Retrying, "database is locked", {}},
      {HistoryNotice::Kind::Retrying, "database is locked", {}},
      {HistoryNotice::Kind::StillLocked, "database is locked", {}},
      {HistoryNotice::Kind::MovedAside, "file is not a database", "/s/history.db.damaged-20261219-030000"},
      {HistoryNotice::Kind::Failed, "disk I/O error", {}},
      {HistoryNotice::Kind::Failed, "disk I/O error", {}},
  };
  for (const HistoryNotice& notice : notices) reports.ReportHistory(notice);
  // Six notices give four boxes: the second "retrying" and the second "failed" are dropped, while
  // "still locked" counts as a kind of its own even though its reason is the same.
  ASSERT_EQ(boxes.shown.size(), 4u);
  EXPECT_EQ(boxes.shown[0].text.rfind(
                "The history of the checks cannot be written now; retrying (database is locked)", 0),
            0u);
  EXPECT_EQ(
      boxes.shown[1].text.rfind("The history of the checks still cannot be written after 10 minutes", 0), 0u);
  EXPECT_NE(boxes.shown[2].text.find("\n/s/history.db.damaged-20261219-030000\n"), std::string::npos);
  EXPECT_EQ(boxes.shown[3].text, HistoryFailedMessage("disk I/O error"));
  for (const auto& shown : boxes.shown) EXPECT_EQ(shown.icon, MessageIcon::Warning);
}

// The window discards Escape for itself and its controls, not for the
// settings dialog, where Escape is Cancel.
TEST_F(MonitorDlgTest, EscapeCancelsTheSettingsDialogOpenedFromTheWindow) {
  SeedStore(StorePath(), {});
  CMonitorDlg& dlg = Started();

  ASSERT_TRUE(RunSettingsFromWindow(dlg, [](CSettingsDlg& settings) {
    ClickSettingsBox(settings, kIdCheckForChanges);
    QTest::keyClick(settings.Control(kIdCheckForChanges), Qt::Key_Escape);
  }));

  // The click did change the box inside the dialog. The record keeps 0 because only OK copies the
  // dialog's values into it.
  EXPECT_EQ(dlg.settings().CheckForChanges.load(), 0) << "Cancel writes nothing into the record";
  EXPECT_TRUE(dlg.isVisible()) << "Escape never reaches the window";
  dlg.OnSessionEnd();
}

// Another start on the store brings the window back from wherever it was
// put away; before the window runs and once it exits, nothing happens.
TEST_F(MonitorDlgTest, BringForwardRestoresTheWindowOnlyWhileItRuns) {
  SeedStore(StorePath(), {});
  CMonitorDlg& dlg = Started();
  QSignalSpy forwarded(&dlg, &CMonitorDlg::broughtForward);
  // Comes before the window's first showing and must have no effect. The count of 1 checked later
  // covers this call as well, so it must not have emitted the signal either.
  dlg.BringForward();
  EXPECT_FALSE(dlg.isVisible()) << "not before the window's first showing";
  dlg.show();
  dlg.showMinimized();
  QCoreApplication::processEvents();
  dlg.BringForward();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.isMinimized());
  EXPECT_EQ(forwarded.count(), 1);
  dlg.OnSessionEnd();
  // The exit path has run, so the request must leave the window alone; the count stays at the one
  // real restore.
  dlg.BringForward();
  EXPECT_EQ(forwarded.count(), 1);
}

// The check cycle's periodic save fails on its own thread: the window tells
// it once, on the UI thread, however often it fails again.
TEST_F(MonitorDlgTest, APeriodicSaveThatFailsIsToldOnceOnTheUiThread) {
  SeedStore(StorePath(), {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  MonitorDlgEnvironment env = Env();
  auto* clock = static_cast<test::TestClock*>(env.net.clock);
  CMonitorDlg& dlg = NewWindow(std::move(env));
  // Picks out the boxes about a failed save by their wording, because a full disk can make other
  // parts, such as the history, report a failure too.
  const auto SaveBoxes = [this] {
    std::vector<test::RecordingBoxes::Shown> saves;
    for (const auto& box : m_boxes.shown)
      if (box.text.find("could not be saved") != std::string::npos) saves.push_back(box);
    return saves;
  };
  // Every pause of the cycle lasts past the next save.
  const std::atomic<bool>& stop = dlg.state().stopRequested;
  std::atomic<int> pauses{0};
  // Each pause moves the clock far enough for another save to fall due, so the saves fail again
  // and again. The 5 ms of real sleep keep the cycle from spinning, and are left out once the stop
  // is asked for.
  clock->SetOnPause([&](uint32_t) {
    clock->Advance(700'000);
    ++pauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(stop.load() ? 0 : 5));
  });
  // No advert page either, whose files the full disk would refuse too.
  dlg.settings().ShowAdvert = 0;
  ASSERT_TRUE(dlg.StartUp().proceed);
  {
    test::FullDisk full;
    ASSERT_TRUE(full.ok());
    dlg.show();
    // Waits for a first box and for ten pauses. The pauses after the box matter: they give the
    // save time to fail again, without which "told once" would prove nothing. The loop ends after
    // about 5 seconds at the latest.
    for (int i = 0; i < 1000 && (SaveBoxes().empty() || pauses.load() < 10); ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Delivers a report that the cycle's thread posted just before the loop ended, so that a second
  // box, if there were one, is counted.
  QCoreApplication::processEvents();
  ASSERT_EQ(SaveBoxes().size(), 1u) << testing::PrintToString(ShownTexts());
  EXPECT_EQ(SaveBoxes()[0].icon, MessageIcon::Error);
  EXPECT_NE(SaveBoxes()[0].text.find(StorePath().string()), std::string::npos) << SaveBoxes()[0].text;
  dlg.OnSessionEnd();
  EXPECT_EQ(SaveBoxes().size(), 1u);
}

}  // namespace
}  // namespace rs
