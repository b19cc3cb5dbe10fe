#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/check_requests.h"
#include "platform/manual_reset_event.h"

namespace rs {

inline constexpr size_t kHostListSize = 1000;

// The last pass's list of servers found down, handed from the check cycle to
// the UI thread. The copy and the read take the same lock, so the UI thread
// never sees a half-copied list.
class MailDownList {
 public:
  void Put(const std::array<char, kHostListSize>& list) {
    std::lock_guard lock(m_mutex);
    m_list = list;
  }
  // The text up to its first zero byte (never past the buffer).
  std::string Get() const {
    std::lock_guard lock(m_mutex);
    return std::string(m_list.data(), strnlen(m_list.data(), m_list.size()));
  }

 private:
  mutable std::mutex m_mutex;
  std::array<char, kHostListSize> m_list{};
};

// Flags and buffers shared by the check cycle and the main window. Each flag
// is written by one side and polled by the other.
struct EngineState {
  // The exit path's one call: sets stopRequested, which the check points
  // read, and then wakes every pause of the check cycle that waits on
  // stopEvent, so that a stop never sits out a pause.
  void RequestStop() {
    stopRequested = true;
    stopEvent.Set();
  }

  // The periodic save and the exit save exclude each other. The cycle's
  // save is claimed only while no stop is asked; the exit asks the stop and
  // then saves only when no claim is held, both under one lock, so a stop
  // between the cycle's check and its claim cannot let both write.
  bool BeginCycleSave() {
    std::lock_guard lock(saveMutex);
    if (stopRequested.load()) return false;
    savingSites = true;
    return true;
  }
  void EndCycleSave() {
    std::lock_guard lock(saveMutex);
    savingSites = false;
  }
  // The exit's stop; true when the exit is to save the list itself.
  bool RequestStopForExitSave() {
    RequestStop();
    std::lock_guard lock(saveMutex);
    return !savingSites.load();
  }

  std::atomic<bool> stopRequested{false};
  ManualResetEvent stopEvent;
  std::atomic<bool> checkerFinished{true};
  std::atomic<bool> savingSites{false};
  std::atomic<bool> bootStart{false};
  std::atomic<bool> passiveConnect{false};
  std::atomic<bool> firstAdvertLoadPending{true};
  // Addresses of the rows confirmed down in the current pass, "\n\n" between
  // them, at most 999 characters and a zero byte. Touched by the check cycle
  // only, under downListMutex: rows checked at once confirm outages on
  // several threads, and the list keeps the order of confirmation.
  std::array<char, kHostListSize> downList{};
  std::mutex downListMutex;
  MailDownList mailDownList;
  // Rows the window wants checked at the next step of the interval wait
  // (Check Now, a new or edited address).
  CheckRequests checkRequests;
  std::mutex saveMutex;
};

}  // namespace rs
