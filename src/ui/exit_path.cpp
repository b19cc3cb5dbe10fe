#include "ui/exit_path.h"

namespace rs {

namespace {

// The exit wait sleeps in pieces this long and serves the check cycle's
// table operations between them.
constexpr uint32_t kExitServeMs = 20;

void RunStep(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

ExitPath::ExitPath(MessageBoxes& boxes, const MonitorSettings& settings, EngineState& state,
                   GuiRequestQueue& requests, Clock& clock)
    : m_boxes(boxes), m_settings(settings), m_state(state), m_requests(requests), m_clock(clock) {}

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
  if (!m_state.savingSites.load()) RunStep(m_steps.saveSites);
  for (const auto& step : m_steps.deleteFiles) RunStep(step);
  RunStep(m_steps.removeTempFolder);
  RunStep(m_steps.stopBlinking);
  m_state.RequestStop();
  RunStep(m_steps.removeTrayIcon);
  WaitForCheckCycle();

  RunStep(m_steps.closeList);
  m_done = true;
  RunStep(m_steps.end);
  return true;
}

bool ExitPath::OthersEnded() const {
  return m_state.checkerFinished.load() && (!m_steps.blinkThreadEnded || m_steps.blinkThreadEnded());
}

void ExitPath::WaitForCheckCycle() {
  for (int step = 0; step < kExitWaitSteps && !OthersEnded(); ++step) {
    // The one-second sleep in short pieces: the check cycle's table
    // operations are served in between (and nothing else), so that a check
    // in progress reaches its stop point instead of waiting out the wait.
    for (uint32_t slept = 0; slept < kExitWaitStepMs && !OthersEnded(); slept += kExitServeMs) {
      m_requests.ServePending();
      m_clock.Pause(kExitServeMs);
    }
  }
  m_requests.ServePending();
}

}  // namespace rs
