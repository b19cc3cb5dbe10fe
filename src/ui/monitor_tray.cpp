// The window's tray commands, handed to its tray controller.
#include <QItemSelectionModel>

#include "engine/transitions.h"
#include "ui/monitor_dlg.h"
#include "ui/site_list_ctrl.h"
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
  wiring.noticeClicked = [this] { OnTrayNoticeClicked(); };
  wiring.desktopNoticeClicked = [this](const TrayNotice& notice) {
    ShowNoticedSite(notice.lead, notice.detail);
  };
  m_trayControl = std::make_unique<TrayController>(*this, std::move(wiring));
}

void CMonitorDlg::MinimizeWindow() {
  m_trayControl->Minimize();
}

void CMonitorDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  m_trayControl->OnActivated(reason);
}

void CMonitorDlg::OnTrayNoticeClicked() {
  const auto [lead, detail] = m_alerts->LatestNotice();
  ShowNoticedSite(lead, detail);
}

void CMonitorDlg::ShowNoticedSite(const std::string& lead, const std::string& site) {
  if (!m_shownBefore || m_exit->started()) return;
  RestoreFromTray();
  // The site may be gone since the notice (or the notice named none):
  // then the window just comes forward.
  for (int row = 0; row < m_sites.RowCount(); ++row) {
    if (m_sites.CellText(row, kColumnAddress) != site) continue;
    // The row is shown, even over the advert that a restore brings.
    ShowSiteListMode();
    CSiteListCtrl& list = siteList();
    const QModelIndex index = list.model()->index(row, kColumnAddress);
    list.selectionModel()->setCurrentIndex(index,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list.scrollTo(index);
    // As the double-click does, for a change the row still shows.
    if (lead == kLeadChanged && m_sites.CellText(row, kColumnStatus) == kStatusChanged) ShowChanges(site);
    return;
  }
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
