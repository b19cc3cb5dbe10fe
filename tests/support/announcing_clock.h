#pragma once

#include <span>

#include "platform/clock.h"
#include "platform/manual_reset_event.h"

namespace rs::test {

// The real clock, with every wait for events announced before it starts: a
// test waits on `waiting` for the moment a thread sits in its wait.
class AnnouncingClock final : public Clock {
 public:
  int64_t NowSeconds() override { return RealClock().NowSeconds(); }
  TimeOfDay LocalTimeOfDay() override { return RealClock().LocalTimeOfDay(); }
  int64_t SteadyMs() override { return RealClock().SteadyMs(); }
  void Pause(uint32_t ms) override { RealClock().Pause(ms); }
  int WaitForEvents(std::span<ManualResetEvent* const> events, uint32_t ms) override {
    waiting.Set();
    return RealClock().WaitForEvents(events, ms);
  }

  // Answers true once a wait has begun, false when none began within `ms`.
  bool WaitUntilWaiting(uint32_t ms) {
    ManualResetEvent* const announced[] = {&waiting};
    return RealClock().WaitForEvents(announced, ms) == 0;
  }

  ManualResetEvent waiting;
};

}  // namespace rs::test
