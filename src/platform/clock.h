#pragma once

#include <cstdint>

namespace rs {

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
  // Blocks the calling thread for the given number of milliseconds.
  virtual void Pause(uint32_t ms) = 0;
};

// The process-wide real clock (system time, std::this_thread::sleep_for).
Clock& RealClock();

}  // namespace rs
