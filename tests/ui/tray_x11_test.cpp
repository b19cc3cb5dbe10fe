// The notification area on a real X server: Xvfb with Debian's trayer as
// the tray host, and without one a private session bus with a recording
// notification service. Each run starts its own server, bus and host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "private_session_bus.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "ui/monitor_dlg.h"
#include "window_test_support.h"
#include "x11_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FindProgram;
using test::WaitUntil;

// Output of a short command (xdotool, xwininfo), or nothing on failure.
std::string RunTool(const std::vector<std::string>& words) {
  ChildProcess child;
  if (!child.Start(words.front(), {words.begin() + 1, words.end()}, {})) return {};
  if (!child.Wait(10s) || !child.ExitedWith(0)) return {};
  return child.out();
}

// One X server, one session bus and the application for the whole run.
class TrayX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_home = new test::TempFolder;
    for (const char* tool : {"Xvfb", "dbus-daemon", "trayer", "xdotool", "xwininfo"}) {
      if (FindProgram(tool).empty()) {
        s_skip = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
        return;
      }
    }
    const std::filesystem::path home = s_home->path();
    std::filesystem::create_directories(home / "config");
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

    s_bus = new ChildProcess;
    const std::string address = test::StartPrivateSessionBus(*s_bus, home);
    if (address.empty()) {
      s_skip = "dbus-daemon did not start: " + s_bus->Describe();
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    s_xvfb = new ChildProcess;
    s_display = test::StartXvfb(*s_xvfb, "1024x768x24", /*terminate=*/true);
    if (s_display.empty()) {
      s_skip = "Xvfb did not start: " + s_xvfb->Describe();
      return;
    }
    test::TheTestApp();
  }

  static void TearDownTestSuite() {
    // No event is processed after this, so Qt never sees its connection
    // break; the children are ended and waited for here, not left to
    // whatever adopts them.
    delete s_xvfb;
    s_xvfb = nullptr;
    delete s_bus;
    s_bus = nullptr;
  }

  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    m_boxes.Reset();
  }

  void TearDown() override {
    if (m_window) m_window->OnSessionEnd();
    m_window.reset();
    m_boxes.Reset();
  }

  CMonitorDlg& Window() {
    s_windowMade = true;
    test::SeedStore(m_folder / "registry.db", {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
    MonitorDlgEnvironment env = test::InProcessWindowEnv(m_folder / "registry.db", m_cycleClock);
    env.boxes = &m_boxes;
    m_window = test::WindowProgram(std::move(env));
    test::ParkUntilStop(m_cycleClock, m_window->state().stopRequested);
    EXPECT_TRUE(m_window->StartUp().proceed);
    m_window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    return *m_window;
  }

  static void Hide(CMonitorDlg& dlg) { static_cast<QPushButton*>(dlg.Control(kIdHideToTray))->click(); }

  // Hides the window into the tray; the id of the docked icon's window, or
  // nothing when it never docked.
  static std::string HideToIcon(CMonitorDlg& dlg) {
    Hide(dlg);
    std::vector<std::string> docked;
    if (!WaitUntil(
            [&] {
              docked = DockedWindows();
              return docked.size() == 1;
            },
            10s))
      return {};
    // Qt draws its icon once the panel has given it a size.
    QTest::qWait(300);
    return docked[0].substr(0, docked[0].find(' '));
  }

  // Debian's trayer as the notification area, while `trayer` runs.
  static void StartTrayHost(ChildProcess& trayer) {
    ASSERT_TRUE(
        trayer.Start(FindProgram("trayer"),
                     {"--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"}, {}));
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15s))
        << "trayer offers no notification area: " << trayer.Describe();
  }

  // The windows docked in trayer's panel, as "id WxH+X+Y" (absolute).
  static std::vector<std::string> DockedWindows() {
    std::vector<std::string> docked;
    const std::string panels = RunTool({FindProgram("xdotool"), "search", "--name", "^panel$"});
    std::istringstream ids(panels);
    std::string panel;
    static const std::regex child(
        R"(^\s+(0x[0-9a-f]+) .*: \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    while (ids >> panel) {
      std::istringstream lines(RunTool({FindProgram("xwininfo"), "-children", "-id", panel}));
      std::string line;
      std::smatch match;
      while (std::getline(lines, line)) {
        // trayer keeps a 1x1 window of its own in the panel.
        if (std::regex_search(line, match, child) && match[2] != "1")
          docked.push_back(match[1].str() + " " + match[2].str() + "x" + match[3].str() + "+" +
                           match[4].str() + "+" + match[5].str());
      }
    }
    return docked;
  }

  static inline test::TempFolder* s_home = nullptr;
  static inline ChildProcess* s_bus = nullptr;
  static inline ChildProcess* s_xvfb = nullptr;
  static inline std::string s_display;
  static inline std::string s_skip;
  static inline bool s_windowMade = false;

  test::TempFolder m_folder;
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  test::TestClock m_cycleClock;
  test::WindowProgram m_window;
};

TEST_F(TrayX11Test, IconDocksWhileHiddenGoesWhenShownAndItsClickRestores) {
  ChildProcess trayer;
  ASSERT_NO_FATAL_FAILURE(StartTrayHost(trayer));

  CMonitorDlg& dlg = Window();
  EXPECT_TRUE(DockedWindows().empty()) << "no icon while the window is shown";

  Hide(dlg);
  EXPECT_FALSE(dlg.isVisible());
  std::vector<std::string> docked;
  ASSERT_TRUE(WaitUntil(
      [&] {
        docked = DockedWindows();
        return docked.size() == 1;
      },
      10s))
      << "the icon never docked";

  // A notice from the check cycle's thread: on XEmbed Qt draws its own
  // balloon, whose text shows markup in an address as it is.
  const std::string address = "http://127.0.0.1/<b>x</b>&amp;<img src=file:///etc/hosts>";
  std::thread([&dlg, &address] {
    dlg.alertSink().ShowTrayNotice("Server is down:", address, 30, true);
  }).join();
  QWidget* balloon = nullptr;
  EXPECT_TRUE(WaitUntil(
      [&balloon] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == "QBalloonTip")
            balloon = widget;
        return balloon != nullptr;
      },
      10s))
      << "no balloon for the notice";
  if (balloon) {
    const QString text = QString::fromStdString("\nServer is down:\n\n" + address);
    const QLabel* message = nullptr;
    for (const QLabel* label : balloon->findChildren<QLabel*>())
      if (label->text() == text) message = label;
    ASSERT_NE(message, nullptr) << "the balloon does not carry the notice's text as it is";
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
  }

  dlg.RestoreFromTray();
  EXPECT_TRUE(WaitUntil([] { return DockedWindows().empty(); }, 10s)) << "the icon stays after the show";
  EXPECT_TRUE(dlg.isVisible());

  // Hidden again, and brought back by a left click on the icon itself.
  const std::string id = HideToIcon(dlg);
  ASSERT_FALSE(id.empty()) << "the icon never docked";
  ChildProcess click;
  ASSERT_TRUE(click.Start(FindProgram("xdotool"), {"mousemove", "--window", id, "5", "5", "click", "1"}, {}));
  ASSERT_TRUE(click.Wait(10s));
  ASSERT_TRUE(click.ExitedWith(0)) << click.Describe();
  EXPECT_TRUE(WaitUntil([&] { return dlg.isVisible(); }, 10s)) << "the click did not restore the window";
  EXPECT_FALSE(dlg.isMinimized());
  EXPECT_FALSE(dlg.tray()->InTray());
  EXPECT_TRUE(WaitUntil([] { return DockedWindows().empty(); }, 10s));
}

TEST_F(TrayX11Test, ExitFromTheIconsMenuShowsTheWindowAndNoKeepsItRunning) {
  ChildProcess trayer;
  ASSERT_NO_FATAL_FAILURE(StartTrayHost(trayer));

  CMonitorDlg& dlg = Window();
  dlg.settings().Autorun = 1;
  const std::string id = HideToIcon(dlg);
  ASSERT_FALSE(id.empty()) << "the icon never docked";

  bool shownAtQuestion = false;
  bool asked = false;
  m_boxes.SetNextAnswer(MessageAnswer::No, [&](const test::RecordingBoxes::Shown&) {
    asked = true;
    shownAtQuestion = dlg.isVisible();
  });
  // The menu runs its own loop: "Exit" is clicked from a timer, as a user
  // would, once the menu is up.
  ChildProcess choose;
  bool chosen = false;
  QTimer menuWatch;
  QObject::connect(&menuWatch, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (chosen || !menu || menu->actions().size() != 3) return;
    chosen = true;
    const QPoint exit = menu->mapToGlobal(menu->actionGeometry(menu->actions()[2]).center());
    choose.Start(
        FindProgram("xdotool"),
        {"mousemove", std::to_string(exit.x()), std::to_string(exit.y()), "sleep", "0.3", "click", "1"}, {});
  });
  menuWatch.start(50);

  ChildProcess open;
  ASSERT_TRUE(open.Start(FindProgram("xdotool"), {"mousemove", "--window", id, "5", "5", "click", "3"}, {}));
  ASSERT_TRUE(WaitUntil([&] { return asked; }, 15s)) << "the menu's Exit did not ask";
  menuWatch.stop();
  // The events that follow the menu and the question are handled too.
  QTest::qWait(1000);
  EXPECT_TRUE(shownAtQuestion) << "the window is shown before the question";
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.state().stopRequested.load()) << "No keeps the program running";
  EXPECT_FALSE(dlg.tray()->InTray());
}

TEST_F(TrayX11Test, WithoutATrayHostHidingMinimisesAndNoticesReachTheNotificationService) {
  ASSERT_TRUE(WaitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 15s))
      << "a notification area is there without a tray host";
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(RS_NOTIFICATION_RECORDER, {}, {}));
  ASSERT_TRUE(recorder.WaitForOutput("ready\n", 10s)) << recorder.Describe();

  CMonitorDlg& dlg = Window();
  Hide(dlg);
  EXPECT_TRUE(dlg.isVisible()) << "still on the task bar";
  EXPECT_TRUE(dlg.isMinimized());
  EXPECT_FALSE(dlg.tray()->InTray());

  // From the check cycle's thread, as the status transitions do it.
  std::thread engine([&dlg] {
    if (!dlg.alertSink().IsMainWindowVisible())
      dlg.alertSink().ShowTrayNotice("Server is down:", "www.example.org", 30, true);
  });
  engine.join();
  const std::string expected =
      "notify\tRidge Sentinel\t0\tdialog-warning\tRidge Sentinel Alert\t\\nServer is "
      "down:\\n\\nwww.example.org\t30000\n";
  EXPECT_TRUE(WaitUntil([&] { return recorder.WaitForOutput(expected, 0ms); }, 10s)) << recorder.Describe();
}

TEST_F(TrayX11Test, OnTheDBusTrayTheBalloonsBodyIsEscapedForAServerThatReadsMarkup) {
  // Qt chooses the kind of tray once per process, at its first tray icon.
  if (s_windowMade) GTEST_SKIP() << "an earlier test of this process made the tray; run this one alone";
  ChildProcess host;
  ASSERT_TRUE(host.Start(RS_NOTIFICATION_RECORDER, {"--tray-host", "body-markup"}, {}));
  ASSERT_TRUE(host.WaitForOutput("ready\n", 10s)) << host.Describe();

  CMonitorDlg& dlg = Window();
  ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s));
  Hide(dlg);
  EXPECT_FALSE(dlg.isVisible());
  ASSERT_TRUE(dlg.tray()->InTray());
  std::thread([&dlg] {
    dlg.alertSink().ShowTrayNotice("Server is down:", "http://127.0.0.1/<b>x</b>&amp;", 30, true);
  }).join();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return host.WaitForOutput("\\nServer is down:\\n\\nhttp://127.0.0.1/&lt;b&gt;x&lt;/b&gt;&amp;amp;\t",
                                  0ms);
      },
      10s))
      << host.Describe();
}

}  // namespace
}  // namespace rs
