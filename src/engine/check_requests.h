#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace rs {

// Rows the window wants checked before the next pass, named by address:
// row indexes do not last from one operation to the next. The window adds
// on its thread; the check cycle takes them at the next step of its
// interval wait, and a pass meets every request made before it reaches the
// row, so nothing is checked twice for one request.
class CheckRequests {
 public:
  // What was asked for: every row, or the rows that carry one of the
  // addresses.
  struct Asked {
    bool everyRow = false;
    std::set<std::string> addresses;

    bool Empty() const { return !everyRow && addresses.empty(); }
    bool Covers(const std::string& address) const { return everyRow || addresses.count(address) != 0; }
  };

  // An empty list asks for every row.
  void Add(const std::vector<std::string>& addresses) {
    std::function<void()> wake;
    {
      std::lock_guard lock(m_mutex);
      if (addresses.empty()) m_asked.everyRow = true;
      m_asked.addresses.insert(addresses.begin(), addresses.end());
      wake = m_wake;
    }
    if (wake) wake();
  }

  // Called after every Add, on the adding thread, outside the lock: the
  // check cycle hands the rows asked for to its next free worker at once.
  // Empty for none.
  void SetWake(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
  }

  bool Pending() const {
    std::lock_guard lock(m_mutex);
    return !m_asked.Empty();
  }

  // Everything asked for until now; it is no longer pending.
  Asked Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_asked, Asked{});
  }

  // A pass begins: it checks every row from now on, which meets every
  // request made until now.
  void PassBegins() { Take(); }

  // A pass is about to check a row of this address, which meets the
  // request for it. A request for every row made during the pass stays:
  // the rows before this one were checked before it was made.
  void RowChecked(const std::string& address) {
    std::lock_guard lock(m_mutex);
    m_asked.addresses.erase(address);
  }

 private:
  mutable std::mutex m_mutex;
  Asked m_asked;
  std::function<void()> m_wake;
};

}  // namespace rs
