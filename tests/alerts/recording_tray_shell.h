#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "alerts/tray_alerts.h"
#include "test_clock.h"

namespace rs::test {

// Keeps every request made of the desktop, from any thread, and answers as
// a shell does: an image change or a notice needs the icon to be present.
class RecordingTrayShell final : public TrayShell, public DesktopNotifier {
 public:
  enum class Kind { Add, Remove, Modify, Notice, DesktopNotice };
  struct Call {
    Kind kind;
    int imageId = 0;
    std::string tip;
    TrayNotice notice;
    int64_t atMs = 0;  // on the test clock, when one is given
  };

  explicit RecordingTrayShell(const TestClock* clock = nullptr) : m_clock(clock) {}

  bool AddIcon(int imageId, const std::string& tip) override {
    std::lock_guard lock(m_mutex);
    m_present = true;
    m_calls.push_back({Kind::Add, imageId, tip, {}, Now()});
    return true;
  }
  bool RemoveIcon() override {
    std::lock_guard lock(m_mutex);
    m_present = false;
    m_calls.push_back({Kind::Remove, 0, {}, {}, Now()});
    return true;
  }
  bool ModifyIcon(int imageId, const std::string& tip) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Kind::Modify, imageId, tip, {}, Now()});
    return m_present;
  }
  bool ShowNotice(const TrayNotice& notice) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Kind::Notice, 0, notice.tip, notice, Now()});
    return m_present;
  }
  void Notify(const TrayNotice& notice) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Kind::DesktopNotice, 0, {}, notice, Now()});
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<Call> CallsOf(Kind kind) const {
    std::vector<Call> found;
    for (const Call& call : Calls())
      if (call.kind == kind) found.push_back(call);
    return found;
  }
  // The images of the image changes, in order.
  std::vector<int> Images() const {
    std::vector<int> images;
    for (const Call& call : CallsOf(Kind::Modify)) images.push_back(call.imageId);
    return images;
  }
  bool Present() const {
    std::lock_guard lock(m_mutex);
    return m_present;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  int64_t Now() const { return m_clock ? m_clock->NowMs() : 0; }

  const TestClock* m_clock;
  mutable std::mutex m_mutex;
  bool m_present = false;
  std::vector<Call> m_calls;
};

}  // namespace rs::test
