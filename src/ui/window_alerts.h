#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "alerts/tray_alerts.h"
#include "engine/alert_sink.h"
#include "engine/transitions.h"
#include "ui/monitor_dlg.h"

namespace rs {

// The engine's view of the window: the tray's notices and blink signals,
// and whether the window is in sight (shown, or minimised on the task bar
// during a start at logon; not when it is in the tray or minimised in place
// of a missing one).
class CMonitorDlg::WindowAlerts final : public AlertSink {
 public:
  void ShowTrayNotice(const std::string& lead, const std::string& detail, int seconds,
                      bool isError) override {
    {
      // The balloon shows the latest notice only: a click on it leads to
      // the site that one told of.
      std::lock_guard lock(m_noticeMutex);
      m_latestNotice = {lead, detail};
    }
    if (TrayAlerts* tray = m_tray.load()) tray->ShowTrayNotice(lead, detail, seconds, isError);
  }
  // A notice that must be seen whether or not the icon is in the tray; a
  // click on it just brings the window back.
  void ShowNoticeWherever(const std::string& lead, const std::string& detail, int seconds) {
    {
      std::lock_guard lock(m_noticeMutex);
      m_latestNotice = {lead, detail};
    }
    if (TrayAlerts* tray = m_tray.load()) tray->ShowNoticeWherever(lead, detail, seconds, true);
  }
  // The lead and the detail of the latest notice; empty before the first.
  std::pair<std::string, std::string> LatestNotice() const {
    std::lock_guard lock(m_noticeMutex);
    return m_latestNotice;
  }
  void SignalAlertEvent(AlertEvent event) override {
    if (TrayAlerts* tray = m_tray.load()) tray->SignalAlertEvent(event);
  }
  bool IsMainWindowVisible() override { return m_visible.load(); }
  void SetVisible(bool visible) { m_visible = visible; }
  void SetTray(TrayAlerts* tray) { m_tray = tray; }

 private:
  std::atomic<bool> m_visible{false};
  std::atomic<TrayAlerts*> m_tray{nullptr};
  mutable std::mutex m_noticeMutex;
  std::pair<std::string, std::string> m_latestNotice;
};

}  // namespace rs
