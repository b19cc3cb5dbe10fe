#pragma once

#include <string>

#include "engine/alert_sink.h"
#include "engine/check_cycle.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "ui/exit_path.h"

namespace rs {

// The window's side of the program's parts: what the check cycle, the mail
// sender and the exit sequence call back into.
class ProgramWindow {
 public:
  virtual AlertSink& alertSink() = 0;
  virtual MessageBoxes& boxes() = 0;
  virtual MessagePump& pump() = 0;
  // Any thread, never blocks: a server-down report could not be sent.
  virtual void ShowMailFailure(const std::string& reason) = 0;
  // What the check cycle does on the window's behalf.
  virtual CheckCycleHooks CycleHooks() = 0;
  // Fills in the window's steps of the exit sequence.
  virtual void WireExitSteps(ExitSteps& steps) = 0;

 protected:
  ~ProgramWindow() = default;
};

}  // namespace rs
