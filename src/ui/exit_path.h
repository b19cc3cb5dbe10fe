#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine_state.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "settings/monitor_settings.h"

namespace rs {

inline constexpr const char* kExitQuestion = "Do you really want to exit?";

// The exit path waits this many times one second for the check cycle.
inline constexpr int kExitWaitSteps = 20;
inline constexpr uint32_t kExitWaitStepMs = 1000;
// The exit's save waits this long at most for another program's lock on the
// store, so that a termination signal ends the program within a second.
inline constexpr int kExitSaveWaitMs = 300;

// What the window does at each step of its exit. Every step may be left
// empty; they run in the order of the members.
struct ExitSteps {
  // No more nested event dispatch from here on (the mail client's pump).
  std::function<void()> beginQuitting;
  std::function<void()> minimise;
  // Skipped while the check cycle is saving.
  std::function<void()> saveSites;
  // The temporary files of the run (advert page and image, help pages).
  std::vector<std::function<void()>> deleteFiles;
  // After every file: the private temporary folder, when it is empty.
  std::function<void()> removeTempFolder;
  std::function<void()> stopBlinking;
  std::function<void()> removeTrayIcon;
  // Whether the blink thread has ended; no blink thread when empty.
  std::function<bool()> blinkThreadEnded;
  // The dialog ends.
  std::function<void()> end;
};

// The window's exit: the optional question, the save, the clean-up, the stop
// request and the bounded wait for the check cycle, once per run.
class ExitPath final {
 public:
  ExitPath(MessageBoxes& boxes, const MonitorSettings& settings, EngineState& state, Clock& clock);

  ExitSteps& steps() { return m_steps; }

  // Allows the exit from now on (the start-up sequence is over).
  void Enable() { m_enabled = true; }
  // The user's close request (`ask`: with the question when "Autorun" is on)
  // or the end of the session. Does nothing before Enable() and once the
  // exit has begun; returns whether it ran.
  bool Run(bool ask);

  bool enabled() const { return m_enabled; }
  bool started() const { return m_started; }
  bool done() const { return m_done; }

 private:
  void WaitForCheckCycle();
  bool OthersEnded() const;

  MessageBoxes& m_boxes;
  const MonitorSettings& m_settings;
  EngineState& m_state;
  Clock& m_clock;
  ExitSteps m_steps;

  bool m_enabled = false;
  bool m_asking = false;
  bool m_started = false;
  bool m_done = false;
};

}  // namespace rs
