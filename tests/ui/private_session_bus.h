#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "temp_folder.h"

namespace rs::test {

// A session bus of the test's own, listening in `folder`: nothing of the
// user's desktop answers on it, and no service is started on demand.
// Answers the bus's address, or nothing when it did not start.
inline std::string StartPrivateSessionBus(ChildProcess& bus, const std::filesystem::path& folder) {
  const std::filesystem::path config = folder / "bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  if (!bus.Start("/usr/bin/dbus-daemon",
                 {"--config-file=" + config.string(), "--nofork", "--print-address=1"}, {}) ||
      !bus.WaitForOutput("\n", std::chrono::seconds(10)))
    return {};
  return bus.out().substr(0, bus.out().find('\n'));
}

// One private session bus for a whole test binary, set up before the first
// test: the application connects to the session bus at its first use and
// keeps that connection. `skip` says why there is none.
class PrivateBusEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    m_folder = std::make_unique<TempFolder>();
    m_bus = std::make_unique<ChildProcess>();
    const std::string address = StartPrivateSessionBus(*m_bus, m_folder->path());
    if (address.empty()) {
      skip = "dbus-daemon did not start (scripts/setup.sh installs it): " + m_bus->Describe();
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    m_bus.reset();
    m_folder.reset();
  }
  std::string skip;

 private:
  std::unique_ptr<TempFolder> m_folder;
  std::unique_ptr<ChildProcess> m_bus;
};

}  // namespace rs::test
