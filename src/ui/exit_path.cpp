#include "ui/exit_path.h"

namespace rs {

namespace {

// How often the exit wait looks whether the threads have ended.
constexpr uint32_t kExitLookMs = 20;

void RunStep(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

ExitPath::ExitPath(MessageBoxes& boxes, const MonitorSettings& settings, EngineState& state, Clock& clock)
    : m_boxes(boxes), m_settings(settings), m_state(state), m_clock(clock) {}

bool ExitPath::Run(bool ask) {
  if (!m_enabled || m_started) return false;
  if (ask && m_settings.Autorun.load() != 0) {
    if (m_asking) return false;
    m_asking = true;
    const MessageAnswer answer =
        m_boxes.Show(kExitQuestion, MessageButtons::YesNo, MessageIcon::Question, MessageAnswer::Yes);
    m_asking = false;
    // A session end while the question was open has done the exit already.
    if (m_started || answer != MessageAnswer::Yes) return false;
  }
  m_started = true;
  RunStep(m_steps.beginQuitting);

  RunStep(m_steps.minimise);
  // The stop first: it ends the transfer in flight and the cycle leaves that
  // row alone, so no status of this run lands after the save.
  if (m_state.RequestStopForExitSave()) RunStep(m_steps.saveSites);
  for (const auto& step : m_steps.deleteFiles) RunStep(step);
  RunStep(m_steps.removeTempFolder);
  RunStep(m_steps.stopBlinking);
  RunStep(m_steps.removeTrayIcon);
  WaitForCheckCycle();

  m_done = true;
  RunStep(m_steps.end);
  return true;
}

bool ExitPath::OthersEnded() const {
  return m_state.checkerFinished.load() && (!m_steps.blinkThreadEnded || m_steps.blinkThreadEnded());
}

void ExitPath::WaitForCheckCycle() {
  // At most kExitWaitSteps seconds of the exit clock, nothing dispatched
  // meanwhile. The check cycle never waits for this thread, so a check or a
  // save in progress reaches its end on its own; the end of the threads is
  // looked at every few milliseconds.
  const int64_t start = m_clock.NowSeconds();
  const int64_t limit = int64_t{kExitWaitSteps} * kExitWaitStepMs / 1000;
  while (!OthersEnded() && m_clock.NowSeconds() - start < limit) m_clock.Pause(kExitLookMs);
}

}  // namespace rs
