#include "platform/manual_reset_event.h"

#include "platform/event_wait.h"

namespace rs {

void ManualResetEvent::Set() {
  // The flag changes under the shared lock so that a waiter between its test
  // and its sleep cannot miss the wake-up.
  std::lock_guard lock(detail::EventWaitMutex());
  m_set = true;
  detail::EventWaitCondition().notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard lock(detail::EventWaitMutex());
  m_set = false;
}

int FirstSetEvent(std::span<ManualResetEvent* const> events) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]->IsSet()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace rs
