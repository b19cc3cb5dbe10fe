// A click on a notice of the desktop's notification service (no
// notification area): the service on a private session bus invokes the
// notice's default action, and the window comes forward with its row.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../alerts/recording_tray_shell.h"
#include "child_process.h"
#include "engine/transitions.h"
#include "private_session_bus.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "ui/changes_window.h"
#include "ui/monitor_dlg.h"
#include "ui/site_list_ctrl.h"
#include "window_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

test::PrivateBusEnvironment* const kBus = static_cast<test::PrivateBusEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::PrivateBusEnvironment));

class NoticeActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kBus->skip.empty()) GTEST_SKIP() << kBus->skip;
    test::TheTestApp();
    ASSERT_TRUE(m_recorder.Start(RS_NOTIFICATION_RECORDER, {"actions"}, {}));
    ASSERT_TRUE(m_recorder.WaitForOutput("ready\n", 10s)) << m_recorder.Describe();

    test::StoreSeed seed;
    for (size_t row = 0; row < 3; ++row) seed.sites.push_back({Address(row), "", {}});
    test::SeedStore(m_folder / "registry.db", seed);
    MonitorDlgEnvironment env = test::InProcessWindowEnv(m_folder / "registry.db", m_cycleClock);
    env.boxes = &m_boxes;
    env.cacheHome = m_folder / "cache";
    // No notification area: the notices go to the service on the bus.
    env.trayShell = &m_shell;
    env.trayAvailable = [] { return false; };
    m_window = test::WindowProgram(std::move(env));
    test::ParkUntilStop(m_cycleClock, m_window->state().stopRequested);
    ASSERT_TRUE(m_window->StartUp().proceed);
    m_window->show();
  }
  void TearDown() override { m_window.reset(); }

  static std::string Address(size_t row) { return "http://127.0.0.1:1/site" + std::to_string(row); }

  TransitionContext Context() {
    return {m_window->sites(), m_window->state(), m_window->settings(), m_window->alertSink(),
            m_transitionClock};
  }

  void Hide() {
    static_cast<QPushButton*>(m_window->Control(kIdHideToTray))->click();
    m_window->siteList().clearSelection();
    ASSERT_TRUE(m_window->isMinimized());
  }

  static bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The id the service gave the notice with this body, from its "actions"
  // line; 0 when it got none.
  uint IdOf(const std::string& body) {
    RunUntil(
        [&] { return m_recorder.WaitForOutput(body, 0ms) && m_recorder.WaitForOutput("\nactions\t", 0ms); });
    const std::string& out = m_recorder.out();
    const size_t notice = out.find(body);
    if (notice == std::string::npos) return 0;
    const size_t line = out.find("\nactions\t", notice);
    if (line == std::string::npos) return 0;
    const size_t end = out.find('\n', line + 1);
    m_actions = out.substr(line + 1, end - line - 1);
    return static_cast<uint>(std::stoul(out.substr(line + 9)));
  }

  // Has the service emit its signal; once a call made after it has been
  // answered, the signal is waiting in the event loop, which then runs.
  void Emit(const char* method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/control"),
        QStringLiteral("rs.test.NotificationControl"), QString::fromLatin1(method));
    call.setArguments(arguments);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_EQ(bus.call(call).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage barrier = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    ASSERT_EQ(bus.call(barrier).type(), QDBusMessage::ReplyMessage);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  QList<ChangesWindow*> ChangesWindows() const { return m_window->findChildren<ChangesWindow*>(); }

  test::TempFolder m_folder;
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  test::TestClock m_cycleClock;
  test::TestClock m_transitionClock;
  test::RecordingTrayShell m_shell;
  test::ChildProcess m_recorder;
  std::string m_actions;
  test::WindowProgram m_window;
};

TEST_F(NoticeActionTest, DefaultActionOfANoticeSelectsItsRowUntilTheServiceClosesIt) {
  Hide();
  MarkChanged(Context(), Address(1));
  const uint changed = IdOf("Web page was changed:\\n\\nhttp://127.0.0.1:1/site1");
  ASSERT_NE(changed, 0u) << m_recorder.Describe();
  EXPECT_EQ(m_actions, "actions\t" + std::to_string(changed) + "\tdefault\tShow");
  MarkDownAgain(Context(), Address(2));
  const uint down = IdOf("Server is down:\\n\\nhttp://127.0.0.1:1/site2");
  ASSERT_NE(down, 0u) << m_recorder.Describe();
  ASSERT_NE(down, changed);

  // Another action, or an id the service never gave us, leads nowhere.
  Emit("Invoke", {changed, QStringLiteral("other")});
  Emit("Invoke", {changed + down + 10, QStringLiteral("default")});
  EXPECT_TRUE(m_window->isMinimized());
  EXPECT_TRUE(m_window->siteList().SelectedRows().empty());

  // Each notice leads to its own site, the older one too.
  Emit("Invoke", {down, QStringLiteral("default")});
  EXPECT_FALSE(m_window->isMinimized());
  EXPECT_TRUE(m_window->alertSink().IsMainWindowVisible());
  EXPECT_EQ(m_window->siteList().SelectedRows(), std::vector<int>{2});
  EXPECT_TRUE(ChangesWindows().empty()) << "an outage has no changes to show";

  Hide();
  Emit("Invoke", {changed, QStringLiteral("default")});
  EXPECT_FALSE(m_window->isMinimized());
  EXPECT_EQ(m_window->siteList().SelectedRows(), std::vector<int>{1});
  ASSERT_EQ(ChangesWindows().size(), 1u);
  EXPECT_EQ(ChangesWindows()[0]->header()->text().toStdString().substr(0, Address(1).size()), Address(1));
  ChangesWindows()[0]->close();

  // A first outage's notice leads to its row as a down-again one does.
  Hide();
  MarkDown(Context(), Address(0), "127.0.0.1");
  const uint firstDown = IdOf("Server is down:\\n\\nhttp://127.0.0.1:1/site0");
  ASSERT_NE(firstDown, 0u) << m_recorder.Describe();
  Emit("Invoke", {firstDown, QStringLiteral("default")});
  EXPECT_FALSE(m_window->isMinimized());
  EXPECT_EQ(m_window->siteList().SelectedRows(), std::vector<int>{0});

  // Closed by the service: forgotten.
  Hide();
  Emit("Close", {changed});
  Emit("Invoke", {changed, QStringLiteral("default")});
  EXPECT_TRUE(m_window->isMinimized());
  EXPECT_TRUE(m_window->siteList().SelectedRows().empty());
}

}  // namespace
}  // namespace rs
