#pragma once

#include <cstdint>
#include <span>

namespace rs {

class ManualResetEvent;

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Every pause and clock read of the core goes through this interface, so that
// tests can run minutes of the check cycle in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the epoch (UTC).
  virtual int64_t NowSeconds() = 0;
  // Local wall-clock time of day.
  virtual TimeOfDay LocalTimeOfDay() = 0;
  // Milliseconds from a fixed point, never going back: for measuring how
  // long something took. This default counts whole seconds of NowSeconds().
  virtual int64_t SteadyMs() { return NowSeconds() * 1000; }
  // Blocks the calling thread for the given number of milliseconds.
  virtual void Pause(uint32_t ms) = 0;
  // Blocks until one of the events is set or the time has passed. Answers the
  // index of the first set event in the given order (an event set before the
  // call counts at once), or -1 when the time ran out. This default pauses the
  // whole time and then looks; the real clock wakes as soon as one is set.
  virtual int WaitForEvents(std::span<ManualResetEvent* const> events, uint32_t ms);
};

// The process-wide real clock (system time, std::this_thread::sleep_for).
Clock& RealClock();

}  // namespace rs
