#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace rs {

// One allowance of memory shared by the bodies of the transfers that run at
// once: together they never hold more than its total, and a transfer that
// needs more waits for it instead.
//
// No transfer waits while holding memory another one waits for: only the
// oldest lease (the transfer that began first) waits with what it holds;
// a younger one that finds no room, or finds the oldest waiting, is refused,
// lets go of what it holds and starts its transfer over once the room is
// there (or once it is the oldest). The oldest therefore always gets its
// room as the others end, and every transfer in turn becomes the oldest.
class BodyBudget {
 public:
  explicit BodyBudget(size_t totalBytes) : m_total(totalBytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  size_t Total() const { return m_total; }
  // The most held at once so far.
  size_t Peak() const;

  enum class Grant { Granted, Refused, Cancelled };

  // What one transfer holds, from its first try to the end of its body.
  class Lease {
   public:
    explicit Lease(BodyBudget& budget);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // More room; waits only while this is the oldest lease. A set cancel
    // flag ends the wait within 50 ms.
    Grant Grow(size_t bytes, const std::atomic<bool>* cancel);
    // Lets go of everything held, for a transfer that starts over.
    void ReleaseAll();
    // Waits, holding nothing, until this is the oldest lease, or `bytes`
    // fit and no older lease waits here; the room is then taken when it
    // fits. Leases that wait for room get it in the order they began, so
    // that none of them is passed over for good. False when the cancel flag
    // was set first.
    bool WaitForRoom(size_t bytes, const std::atomic<bool>* cancel);
    size_t Held() const { return m_held; }

   private:
    BodyBudget& m_budget;
    const uint64_t m_ticket;
    size_t m_held = 0;
  };

 private:
  bool Oldest(uint64_t ticket) const { return *m_leases.begin() == ticket; }
  // Waits on m_changed in steps short enough to see the cancel flag.
  template <typename Ready>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::atomic<bool>* cancel, Ready ready);

  const size_t m_total;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_used = 0;
  size_t m_peak = 0;
  uint64_t m_nextTicket = 0;
  std::set<uint64_t> m_leases;
  // The oldest lease waits in Grow.
  bool m_oldestWaiting = false;
  // The leases waiting in WaitForRoom.
  std::set<uint64_t> m_roomWaiters;
};

}  // namespace rs
