/*
 * Records each pause under the mutex while virtual time moves through an atomic, so reading the
 * time takes no lock.
 */
#include "test_clock.h"

#include <thread>

namespace rs::test {

void TestClock::Pause(uint32_t ms) {
  m_nowMs += ms;
  std::function<void(uint32_t)> hook;
  {
    std::lock_guard lock(m_mutex);
    m_pauses.push_back(ms);
    // Copied so that it runs unlocked; a hook may call Pauses or SetOnPause.
    hook = m_onPause;
  }
  if (hook) hook(ms);
  // Let other threads run, as a real pause would.
  std::this_thread::yield();
}

std::vector<uint32_t> TestClock::Pauses() const {
  std::lock_guard lock(m_mutex);
  return m_pauses;
}

size_t TestClock::PauseCount() const {
  std::lock_guard lock(m_mutex);
  return m_pauses.size();
}

void TestClock::SetOnPause(std::function<void(uint32_t)> hook) {
  std::lock_guard lock(m_mutex);
  m_onPause = std::move(hook);
}

}  // namespace rs::test
