#pragma once

#include <string>

namespace rs {

enum class AlertEvent { DownFlashEvent, StopFlashEvent, ChangedFlashEvent, RestoreIconEvent };

// What the engine asks of the tray side. Every operation may be called from
// the check cycle's thread.
class AlertSink {
 public:
  virtual ~AlertSink() = default;
  virtual void ShowTrayNotice(const std::string& lead, const std::string& detail, int seconds,
                              bool isError) = 0;
  virtual void SignalAlertEvent(AlertEvent event) = 0;
  virtual bool IsMainWindowVisible() = 0;
};

// No tray at all: notices and signals go nowhere, the window counts as shown.
class NullAlertSink final : public AlertSink {
 public:
  void ShowTrayNotice(const std::string&, const std::string&, int, bool) override {}
  void SignalAlertEvent(AlertEvent) override {}
  bool IsMainWindowVisible() override { return true; }
};

}  // namespace rs
