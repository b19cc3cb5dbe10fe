#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace rs {

// An event that stays set until it is reset, as the blink thread and the
// check cycle's pauses need: every waiter sees a set event, however many
// there are, and a Set before the wait is never missed. Waiting goes through
// Clock::WaitForEvents, so that tests can run the waits on a test clock.
class ManualResetEvent {
 public:
  ManualResetEvent() = default;
  explicit ManualResetEvent(bool initiallySet) : m_set(initiallySet) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const { return m_set.load(); }

 private:
  std::atomic<bool> m_set{false};
};

// The index of the first set event in the given order, or -1 when none is.
int FirstSetEvent(std::span<ManualResetEvent* const> events);

}  // namespace rs
