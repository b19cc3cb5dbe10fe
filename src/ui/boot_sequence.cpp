/*
 * Runs two one-time window steps off two repeating timers. Start() arms both, and both events land
 * in OnTimer(), which uses the pending flags to take minimise first and hide second. QtStepTimer
 * drives a QTimer and forwards its timeout to the callback given last.
 */
#include "ui/boot_sequence.h"

namespace rs {

QtStepTimer::QtStepTimer(QObject& owner, const char* name) : m_timer(new QTimer(&owner)) {
  m_timer->setObjectName(QString::fromLatin1(name));
  QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
    if (m_fired) m_fired();
  });
}

void QtStepTimer::Start(int intervalMs, std::function<void()> fired) {
  m_fired = std::move(fired);
  m_timer->start(intervalMs);
}

void QtStepTimer::Stop() {
  m_timer->stop();
}

bool QtStepTimer::IsActive() const {
  return m_timer->isActive();
}

BootSequence::BootSequence(std::unique_ptr<StepTimer> minimizeTimer, std::unique_ptr<StepTimer> hideTimer,
                           Steps steps)
    : m_minimizeTimer(std::move(minimizeTimer)),
      m_hideTimer(std::move(hideTimer)),
      m_steps(std::move(steps)) {}

void BootSequence::Start() {
  m_minimizeTimer->Start(kBootMinimizeDelayMs, [this] { OnTimer(); });
  m_hideTimer->Start(kBootHideDelayMs, [this] { OnTimer(); });
}

// If the hide timer's event comes first it minimises, and hiding waits for that timer's next tick,
// 20000 ms later.
void BootSequence::OnTimer() {
  if (m_minimizePending) {
    m_minimizePending = false;
    m_minimizeTimer->Stop();
    if (m_steps.minimise) m_steps.minimise();
  } else if (m_hidePending) {
    m_hidePending = false;
    m_hideTimer->Stop();
    if (m_steps.hide) m_steps.hide();
  }
}

}  // namespace rs
