#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace rs::test {

// The path of a program of the system, empty when it is not installed.
inline std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    if (std::filesystem::exists(path)) return path.string();
  }
  return {};
}

// Starts Xvfb with a screen of `screen` (WIDTHxHEIGHTxDEPTH) on a free
// display (-displayfd, so parallel runs never share one) and points Qt's xcb
// platform at it. With `terminate` the server ends with its last client,
// should the test end without its tear-down. Answers the display, or empty
// when the server did not start.
inline std::string StartXvfb(ChildProcess& xvfb, const std::string& screen, bool terminate) {
  std::vector<std::string> arguments = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
  if (terminate) arguments.push_back("-terminate");
  if (!xvfb.Start(FindProgram("Xvfb"), arguments, {}) || !xvfb.WaitForOutput("\n", std::chrono::seconds(20)))
    return {};
  const std::string display = ":" + xvfb.out().substr(0, xvfb.out().find('\n'));
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  return display;
}

// Runs the Qt event loop until the condition holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace rs::test
