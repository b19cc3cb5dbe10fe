/*
 * Reads system time and waits on events for the rest of the program. The real clock's event wait
 * sleeps on one process-wide mutex and condition, looking through its own events again after each
 * wake. The base class wait needs only Pause, so it looks just before and after it.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/event_wait.h"
#include "platform/manual_reset_event.h"

namespace rs {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t NowSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  TimeOfDay LocalTimeOfDay() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
  }

  int64_t SteadyMs() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  }

  void Pause(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  int WaitForEvents(std::span<ManualResetEvent* const> events, uint32_t ms) override {
    // Fixed once, so wakes that set none of these events do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Held from each look until the wait releases it, so an event set under this mutex cannot slip
    // in between.
    std::unique_lock lock(detail::EventWaitMutex());
    int first = FirstSetEvent(events);
    while (first < 0) {
      if (detail::EventWaitCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
        // An event set just as time ran out still counts.
        return FirstSetEvent(events);
      }
      first = FirstSetEvent(events);
    }
    return first;
  }
};

}  // namespace

int Clock::WaitForEvents(std::span<ManualResetEvent* const> events, uint32_t ms) {
  const int first = FirstSetEvent(events);
  if (first >= 0) return first;
  Pause(ms);
  return FirstSetEvent(events);
}

namespace detail {

std::mutex& EventWaitMutex() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& EventWaitCondition() {
  static std::condition_variable condition;
  return condition;
}

}  // namespace detail

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace rs
