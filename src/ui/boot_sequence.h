#pragma once

#include <QTimer>
#include <functional>
#include <memory>

namespace rs {

// A repeating timer of the window, behind an interface so that tests fire
// it themselves.
class StepTimer {
 public:
  virtual ~StepTimer() = default;
  // Calls `fired` every `intervalMs` from now on, until Stop().
  virtual void Start(int intervalMs, std::function<void()> fired) = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
};

// The window's own: a QTimer, a child of `owner` named `name`.
class QtStepTimer final : public StepTimer {
 public:
  QtStepTimer(QObject& owner, const char* name);
  void Start(int intervalMs, std::function<void()> fired) override;
  void Stop() override;
  bool IsActive() const override;

 private:
  QTimer* m_timer;
  std::function<void()> m_fired;
};

inline constexpr int kBootMinimizeDelayMs = 2000;
inline constexpr int kBootHideDelayMs = 20000;

// The two steps of a start at logon: about 2 seconds after the start the
// window is minimised on the task bar, about 20 seconds after it goes into
// the tray. Each timer's event does the step that is pending, whichever
// timer it comes from, and each step happens once.
class BootSequence final {
 public:
  struct Steps {
    std::function<void()> minimise;
    std::function<void()> hide;
  };

  BootSequence(std::unique_ptr<StepTimer> minimizeTimer, std::unique_ptr<StepTimer> hideTimer, Steps steps);

  void Start();
  // What either timer's event does.
  void OnTimer();

 private:
  std::unique_ptr<StepTimer> m_minimizeTimer;
  std::unique_ptr<StepTimer> m_hideTimer;
  Steps m_steps;
  bool m_minimizePending = true;
  bool m_hidePending = true;
};

}  // namespace rs
