// The program under a real Wayland compositor: weston's headless backend on a
// socket of the test's own, a private session bus with a notification
// service (playing a StatusNotifierWatcher with a host where the desktop
// has a notification area), and the program on Qt's Wayland platform.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_session_bus.h"
#include "temp_folder.h"
#include "window_test_support.h"
#include "x11_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FindProgram;

constexpr auto kBound = 30s;  // no step of these tests takes near this long

struct SessionCase {
  const char* name;
  bool trayHost;  // a StatusNotifierWatcher with a host on the bus
  const char* hidden;
};

void PrintTo(const SessionCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandProcessTest : public ::testing::TestWithParam<SessionCase> {
 protected:
  void SetUp() override {
    for (const char* tool : {"weston", "dbus-daemon"}) {
      if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") &&
        !std::filesystem::exists("/usr/lib/qt6/plugins/platforms/libqwayland-generic.so"))
      GTEST_SKIP() << "Qt's Wayland platform (qt6-wayland) is not installed (scripts/setup.sh installs it)";
    std::filesystem::permissions(m_folder.path(), std::filesystem::perms::owner_all);
  }

  ChildProcess::EnvChanges Env() const {
    ChildProcess::EnvChanges env = test::OffscreenDesktopEnv(m_folder.path());
    env["QT_QPA_PLATFORM"] = "wayland";
    env["WAYLAND_DISPLAY"] = kSocket;
    env["DISPLAY"] = std::nullopt;
    env["DBUS_SESSION_BUS_ADDRESS"] = m_busAddress;
    // Under AddressSanitizer, what Qt's Wayland platform and libwayland keep
    // for the life of the process is no leak of the program's.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    return env;
  }

  static constexpr const char* kSocket = "rs-wayland-test";
  test::TempFolder m_folder;
  std::string m_busAddress;
};

TEST_P(WaylandProcessTest, ShowsHidesTellsAndEndsOnSigterm) {
  const SessionCase& c = GetParam();
  ChildProcess compositor;
  ASSERT_TRUE(compositor.Start(FindProgram("weston"),
                               {"--backend=headless-backend.so", "--socket=" + std::string(kSocket),
                                "--idle-time=0", "--no-config"},
                               {{"XDG_RUNTIME_DIR", m_folder.path().string()}, {"WAYLAND_DISPLAY", std::nullopt}}));
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(m_folder / kSocket); }, kBound))
      << compositor.Describe();

  ChildProcess bus;
  m_busAddress = test::StartPrivateSessionBus(bus, m_folder.path());
  ASSERT_FALSE(m_busAddress.empty()) << bus.Describe();
  ChildProcess notices;
  std::vector<std::string> recorderArguments;
  if (c.trayHost) recorderArguments.push_back("--tray-host");
  ASSERT_TRUE(notices.Start(RS_NOTIFICATION_RECORDER, recorderArguments,
                            {{"DBUS_SESSION_BUS_ADDRESS", m_busAddress}, {"QT_QPA_PLATFORM", "offscreen"}}));
  ASSERT_TRUE(notices.WaitForOutput("ready\n", kBound)) << notices.Describe();

  test::SeedStore(m_folder / "registry.db", {.sites = {{"http://127.0.0.1:1/a", "", {}}}});
  ChildProcess program;
  ASSERT_TRUE(program.Start(RS_WINDOW_HOST,
                            {(m_folder / "registry.db").string(), "--park-cycle", "--hide-and-notice", "--",
                             "boot"},
                            Env()));
  ASSERT_TRUE(program.WaitForOutput("shown\n", kBound)) << program.Describe() << compositor.Describe();
  ASSERT_TRUE(program.WaitForOutput("noticed\n", kBound)) << program.Describe();
  EXPECT_NE(program.out().find(c.hidden), std::string::npos) << program.Describe();
  // The notice reaches the desktop's notification service either way: from
  // the tray icon's D-Bus path, or sent straight there without a tray.
  EXPECT_TRUE(notices.WaitForOutput("Server is down:", kBound)) << notices.Describe();

  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_TRUE(program.Wait(kBound)) << program.Describe();
  EXPECT_TRUE(program.ExitedWith(0)) << program.Describe();
}

INSTANTIATE_TEST_SUITE_P(Sessions, WaylandProcessTest,
                         ::testing::Values(SessionCase{"WithATrayHost", true, "hidden: tray=1 minimised=0 visible=0"},
                                           SessionCase{"WithoutATray", false,
                                                       "hidden: tray=0 minimised=1 visible=1"}),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rs
