// The window's tray commands, handed to its tray controller.
#include "engine/transitions.h"
#include "ui/monitor_dlg.h"
#include "ui/window_alerts.h"

namespace rs {

void CMonitorDlg::WireTray() {
  TrayWiring wiring;
  wiring.shell = m_env.trayShell;
  wiring.notifier = m_env.notifier;
  wiring.trayAvailable = m_env.trayAvailable;
  wiring.flashClock = m_env.flashClock;
  wiring.trackMenu = m_env.trackMenu;
  wiring.setWindowInSight = [this](bool inSight) { m_alerts->SetVisible(inSight); };
  wiring.useTray = [this](TrayAlerts* tray) { m_alerts->SetTray(tray); };
  wiring.resignal = [this] { ResignalTray(m_sites, *m_alerts); };
  wiring.noticeClicked = [this] {
    const std::string address = m_alerts->NoticedChange();
    if (!address.empty()) ShowChanges(address);
  };
  m_trayControl = std::make_unique<TrayController>(*this, std::move(wiring));
}

void CMonitorDlg::MinimizeWindow() {
  m_trayControl->Minimize();
}

void CMonitorDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  m_trayControl->OnActivated(reason);
}

void CMonitorDlg::RestoreFromTray() {
  m_trayControl->Restore();
}

void CMonitorDlg::OnTrayMenu() {
  m_trayControl->OnMenu();
}

TrayAlerts* CMonitorDlg::tray() const {
  return m_trayControl->tray();
}

}  // namespace rs
