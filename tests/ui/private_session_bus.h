#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"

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

}  // namespace rs::test
