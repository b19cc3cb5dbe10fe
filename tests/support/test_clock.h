#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace rs::test {

// A clock whose pauses return at once and advance virtual time instead.
// Safe to use from several threads.
class TestClock final : public Clock {
 public:
  explicit TestClock(int64_t startSeconds = 1'700'000'000) : m_nowMs(startSeconds * 1000) {}

  int64_t NowSeconds() override { return m_nowMs.load() / 1000; }

  TimeOfDay LocalTimeOfDay() override {
    const int64_t s = NowSeconds() % 86400;
    return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
  }

  int64_t SteadyMs() override { return m_nowMs.load(); }

  void Pause(uint32_t ms) override;

  // Moves virtual time on without a pause being counted.
  void Advance(int64_t ms) { m_nowMs += ms; }
  int64_t NowMs() const { return m_nowMs.load(); }

  // Every pause taken so far, in order.
  std::vector<uint32_t> Pauses() const;
  size_t PauseCount() const;

  // Runs inside every pause, after the time has moved on (on the pausing
  // thread), so that a test can flip a flag or change a setting mid-wait.
  void SetOnPause(std::function<void(uint32_t ms)> hook);

 private:
  std::atomic<int64_t> m_nowMs;
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_pauses;
  std::function<void(uint32_t)> m_onPause;
};

}  // namespace rs::test
