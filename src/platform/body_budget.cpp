#include "platform/body_budget.h"

#include <algorithm>
#include <chrono>

namespace rs {
namespace {

// How often a wait looks at its cancel flag.
constexpr auto kCancelLook = std::chrono::milliseconds(50);

}  // namespace

size_t BodyBudget::Peak() const {
  std::lock_guard lock(m_mutex);
  return m_peak;
}

template <typename Ready>
bool BodyBudget::WaitUntil(std::unique_lock<std::mutex>& lock, const std::atomic<bool>* cancel, Ready ready) {
  while (!ready()) {
    if (cancel && cancel->load()) return false;
    if (cancel) {
      m_changed.wait_for(lock, kCancelLook);
    } else {
      m_changed.wait(lock);
    }
  }
  return true;
}

BodyBudget::Lease::Lease(BodyBudget& budget)
    : m_budget(budget), m_ticket([&] {
        std::lock_guard lock(budget.m_mutex);
        const uint64_t ticket = budget.m_nextTicket++;
        budget.m_leases.insert(ticket);
        return ticket;
      }()) {}

BodyBudget::Lease::~Lease() {
  {
    std::lock_guard lock(m_budget.m_mutex);
    m_budget.m_used -= m_held;
    m_budget.m_leases.erase(m_ticket);
  }
  // Another lease may be the oldest now.
  m_budget.m_changed.notify_all();
}

BodyBudget::Grant BodyBudget::Lease::Grow(size_t bytes, const std::atomic<bool>* cancel) {
  BodyBudget& b = m_budget;
  std::unique_lock lock(b.m_mutex);
  const auto fits = [&] { return bytes <= b.m_total - b.m_used; };
  if (!b.Oldest(m_ticket)) {
    // Waiting here could hold what the oldest waits for.
    if (b.m_oldestWaiting || !fits()) return Grant::Refused;
  } else if (!fits()) {
    // More than the whole allowance never fits; the caller's cap keeps a
    // body within it.
    if (bytes > b.m_total - m_held) return Grant::Refused;
    b.m_oldestWaiting = true;
    const bool got = b.WaitUntil(lock, cancel, fits);
    b.m_oldestWaiting = false;
    // Those waiting for room may take what is left.
    b.m_changed.notify_all();
    if (!got) return Grant::Cancelled;
  }
  b.m_used += bytes;
  m_held += bytes;
  b.m_peak = std::max(b.m_peak, b.m_used);
  return Grant::Granted;
}

void BodyBudget::Lease::ReleaseAll() {
  {
    std::lock_guard lock(m_budget.m_mutex);
    m_budget.m_used -= m_held;
    m_held = 0;
  }
  m_budget.m_changed.notify_all();
}

bool BodyBudget::Lease::WaitForRoom(size_t bytes, const std::atomic<bool>* cancel) {
  BodyBudget& b = m_budget;
  std::unique_lock lock(b.m_mutex);
  b.m_roomWaiters.insert(m_ticket);
  const auto fits = [&] { return bytes <= b.m_total - b.m_used; };
  const bool got = b.WaitUntil(lock, cancel, [&] {
    // Room the oldest waits for is not taken from it.
    return b.Oldest(m_ticket) || (fits() && !b.m_oldestWaiting && *b.m_roomWaiters.begin() == m_ticket);
  });
  b.m_roomWaiters.erase(m_ticket);
  if (got && fits()) {
    b.m_used += bytes;
    m_held += bytes;
    b.m_peak = std::max(b.m_peak, b.m_used);
  }
  lock.unlock();
  // The next lease in line may find room now.
  b.m_changed.notify_all();
  return got;
}

}  // namespace rs
