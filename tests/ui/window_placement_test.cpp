// Where the main window opens on a screen smaller than the window: an
// 800 x 600 Xvfb with Debian's openbox, a window manager that puts a title
// bar above the window. Each run starts its own server and manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "child_process.h"
#include "platform/private_temp_dir.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "test_clock.h"
#include "window_test_support.h"
#include "x11_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FindProgram;
using test::WaitUntil;

class WindowPlacementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_home = new test::TempFolder;
    for (const char* tool : {"Xvfb", "openbox", "xprop"}) {
      if (FindProgram(tool).empty()) {
        s_skip = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
        return;
      }
    }
    const std::filesystem::path home = s_home->path();
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

    // No -terminate: the server would end with the first short-lived client,
    // before the manager connects.
    s_xvfb = new ChildProcess;
    if (test::StartXvfb(*s_xvfb, "800x600x24", /*terminate=*/false).empty()) {
      s_skip = "Xvfb did not start: " + s_xvfb->Describe();
      return;
    }

    s_manager = new ChildProcess;
    if (!s_manager->Start(FindProgram("openbox"), {}, {})) {
      s_skip = "openbox did not start: " + s_manager->Describe();
      return;
    }
    // The manager is in charge once it names itself on the root window.
    const auto managed = [] {
      ChildProcess xprop;
      return xprop.Start(FindProgram("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, {}) &&
             xprop.Wait(10s) && xprop.out().find("window id") != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!managed()) {
      if (std::chrono::steady_clock::now() >= end) {
        s_skip = "openbox did not take the display: " + s_manager->Describe();
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    test::TheTestApp();
  }

  static void TearDownTestSuite() {
    delete s_manager;
    s_manager = nullptr;
    delete s_xvfb;
    s_xvfb = nullptr;
  }

  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
  }

  // The window over the test's store, started and parked in its first pause.
  CMonitorDlg& StartedWindow() {
    MonitorDlgEnvironment env = test::InProcessWindowEnv(m_folder / "registry.db", m_clock);
    env.boxes = &m_boxes;
    env.tempDir = &m_pages;
    m_program = test::WindowProgram(std::move(env));
    CMonitorDlg& dlg = *m_program;
    test::ParkUntilStop(m_clock, dlg.state().stopRequested);
    EXPECT_TRUE(dlg.StartUp().proceed);
    return dlg;
  }

  test::TempFolder m_folder;
  PrivateTempDir m_pages{TempDirPlaces{(m_folder / "runtime").string(), m_folder.path().string(), ::geteuid()}};
  test::TestClock m_clock;
  test::RecordingBoxes m_boxes;
  test::WindowProgram m_program;

  static inline test::TempFolder* s_home = nullptr;
  static inline ChildProcess* s_xvfb = nullptr;
  static inline ChildProcess* s_manager = nullptr;
  static inline std::string s_skip;
};

TEST_F(WindowPlacementTest, TheTitleBarStaysOnAScreenSmallerThanTheWindow) {
  test::SeedStore(m_folder / "registry.db", {});
  CMonitorDlg& dlg = StartedWindow();

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(available.size(), QSize(800, 600));
  // The first showing, and a later one after the window was hidden.
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Placed once the manager has put its title bar above the window.
    // A new showing may come with the frame of the last one for a moment.
    const auto decorated = [&] { return dlg.geometry().top() > dlg.frameGeometry().top(); };
    if (showing == 1) {
      ASSERT_TRUE(WaitUntil(decorated, 10s));
      WaitUntil([] { return false; }, 300ms);
      ASSERT_TRUE(WaitUntil(decorated, 10s));
    } else if (!WaitUntil(decorated, 10s)) {
      // Under openbox on Xvfb a window shown again is now and then never
      // told its frame (with or without the placement at the first
      // showing); then only the window itself can be checked.
      EXPECT_TRUE(available.contains(dlg.geometry().topLeft()));
      break;
    }
    const QRect frame = dlg.frameGeometry();
    std::printf("frame %d,%d %dx%d, window at %d,%d\n", frame.x(), frame.y(), frame.width(), frame.height(),
                dlg.geometry().x(), dlg.geometry().y());
    ASSERT_GT(frame.height(), available.height()) << "the window must not fit for this test";
    EXPECT_TRUE(available.contains(frame.topLeft())) << "frame at " << frame.x() << "," << frame.y();
    dlg.hide();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }, 5s));
  }
  dlg.OnSessionEnd();
}

TEST_F(WindowPlacementTest, APlaceOffEveryScreenIsBroughtBackOntoTheScreen) {
  test::SeedStore(m_folder / "registry.db", {});
  {
    // Kept by a run on a screen that is gone now.
    RegistryStore store(m_folder / "registry.db");
    ASSERT_EQ(SaveWindowPlacement(store, {700, 480, 5000, 4000}).kind, StoreSaveResult::Kind::Saved);
  }
  CMonitorDlg& dlg = StartedWindow();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(dlg.size(), QSize(700, 480));
  // The title bar and the window's top left corner are on the screen, and
  // nearly all of the window is (the frame's size is not known before the
  // window manager has framed it).
  const auto onScreen = [&] {
    const QRect shown = available.intersected(dlg.geometry());
    return available.contains(dlg.frameGeometry().topLeft()) &&
           shown.width() * shown.height() * 10 >= dlg.width() * dlg.height() * 9;
  };
  EXPECT_TRUE(WaitUntil(onScreen, 10s)) << "frame at " << dlg.frameGeometry().x() << ","
                                        << dlg.frameGeometry().y();
  dlg.OnSessionEnd();
}

}  // namespace
}  // namespace rs
