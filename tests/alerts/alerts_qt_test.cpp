// The Qt half of the alerts: QSystemTrayIcon behind the tray shell, and the
// desktop's notification service on a private session bus with a recording
// service of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../ui/child_process.h"
#include "../ui/private_session_bus.h"
#include "alerts/dbus_notifier.h"
#include "alerts/qt_tray_shell.h"
#include "qt_test_app.h"
#include "temp_folder.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

TEST(QtTrayShellTest, SettingTheImageAlreadyShownLeavesTheIconAlone) {
  QtTrayShell shell;
  shell.AddIcon(kIdTrayIcon, "Ridge Sentinel");
  ASSERT_TRUE(shell.icon().isVisible());
  // A new QIcon each time the image is set: its key tells whether it was.
  const qint64 added = shell.icon().icon().cacheKey();
  EXPECT_TRUE(shell.ModifyIcon(kIdTrayIcon, "Ridge Sentinel"));
  EXPECT_EQ(shell.icon().icon().cacheKey(), added) << "the normal image set again over itself";

  // A real change still goes through, both ways, and the tip with it.
  EXPECT_TRUE(shell.ModifyIcon(kIdBlankIcon, "Ridge Sentinel"));
  const qint64 blank = shell.icon().icon().cacheKey();
  EXPECT_NE(blank, added);
  EXPECT_TRUE(shell.ModifyIcon(kIdBlankIcon, "Ridge Sentinel"));
  EXPECT_EQ(shell.icon().icon().cacheKey(), blank);
  EXPECT_TRUE(shell.ModifyIcon(kIdTrayIcon, "Other"));
  EXPECT_NE(shell.icon().icon().cacheKey(), blank);
  EXPECT_EQ(shell.icon().toolTip(), QStringLiteral("Other"));

  // Shown again after a removal, the icon gets its image as ever.
  shell.RemoveIcon();
  EXPECT_FALSE(shell.ModifyIcon(kIdBlankIcon, "Other")) << "no icon, no change";
  shell.AddIcon(kIdTrayIcon, "Ridge Sentinel");
  EXPECT_TRUE(shell.icon().isVisible());
  EXPECT_EQ(shell.icon().toolTip(), QStringLiteral("Ridge Sentinel"));
}

// Set up before the first test: the tray's test may be the first to use
// the session bus.
test::PrivateBusEnvironment* const kBus = static_cast<test::PrivateBusEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::PrivateBusEnvironment));

// Each case starts its own recording service on the private bus.
class DBusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kBus->skip.empty()) GTEST_SKIP() << kBus->skip;
  }

  // Runs the event loop until the service printed the text, or 10 s.
  static bool WaitForNotice(test::ChildProcess& recorder, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!recorder.WaitForOutput(text, 0ms)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

// An address with markup in it, as the service gets it in the body.
struct MarkupCase {
  const char* name;
  std::vector<std::string> capabilities;
  std::string body;  // as the recorder prints it
};

class DBusNotifierBodyTest : public DBusNotifierTest, public ::testing::WithParamInterface<MarkupCase> {};

const std::string kMarkupAddress =
    "http://127.0.0.1/<b>x</b>&amp;<img src=file:///etc/hosts><a href=file:///etc>y</a>";

TEST_P(DBusNotifierBodyTest, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
  const MarkupCase& c = GetParam();
  test::ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(RS_NOTIFICATION_RECORDER, c.capabilities, {}));
  ASSERT_TRUE(recorder.WaitForOutput("ready\n", 10s)) << recorder.Describe();

  DBusDesktopNotifier notifier(QStringLiteral("Ridge Sentinel"));
  // From the check cycle's thread, as the status transitions do it.
  std::thread([&] {
    notifier.Notify(ComposeTrayNotice("Ridge Sentinel", "Web page was changed:", kMarkupAddress, 30, false));
  }).join();
  // A change is news, told with the information icon.
  const std::string expected =
      "notify\tRidge Sentinel\t0\tdialog-information\tRidge Sentinel Alert\t" + c.body + "\t30000\n";
  EXPECT_TRUE(WaitForNotice(recorder, expected)) << recorder.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DBusNotifierBodyTest,
    ::testing::Values(
        MarkupCase{"BodyMarkup",
                   {"body-markup", "actions"},
                   "\\nWeb page was changed:\\n\\nhttp://127.0.0.1/&lt;b&gt;x&lt;/b&gt;&amp;amp;"
                   "&lt;img src=file:///etc/hosts&gt;&lt;a href=file:///etc&gt;y&lt;/a&gt;"},
        MarkupCase{
            "PlainBody", {"actions", "body-hyperlinks"}, "\\nWeb page was changed:\\n\\n" + kMarkupAddress}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rs
