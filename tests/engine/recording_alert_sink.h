/*
 * Stands in for the engine's alert output in tests: what the engine raises is appended in order
 * under one mutex, and the getters return copies made under it, so a test can compare them while
 * another thread still records.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/alert_sink.h"

namespace rs::test {

// Keeps every notice and signal the engine raises, from any thread.
class RecordingAlertSink final : public AlertSink {
 public:
  struct Notice {
    std::string lead;
    std::string detail;
    int seconds = 0;
    bool isError = false;
    friend bool operator==(const Notice&, const Notice&) = default;
  };

  void ShowTrayNotice(const std::string& lead, const std::string& detail, int seconds,
                      bool isError) override {
    std::lock_guard lock(m_mutex);
    m_notices.push_back({lead, detail, seconds, isError});
  }
  void SignalAlertEvent(AlertEvent event) override {
    std::lock_guard lock(m_mutex);
    m_signals.push_back(event);
  }
  // Read without the mutex, hence the atomic flag.
  bool IsMainWindowVisible() override { return visible.load(); }

  std::vector<Notice> Notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
  }
  std::vector<AlertEvent> Signals() const {
    std::lock_guard lock(m_mutex);
    return m_signals;
  }

  // Starts as shown; a test that expects notices from a hidden window must first set it to false.
  std::atomic<bool> visible{true};

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex m_mutex;
  std::vector<Notice> m_notices;
  std::vector<AlertEvent> m_signals;
};

inline void PrintTo(const RecordingAlertSink::Notice& n, std::ostream* os) {
  *os << "{\"" << n.lead << "\", \"" << n.detail << "\", " << n.seconds << ", " << n.isError << "}";
}

}  // namespace rs::test
