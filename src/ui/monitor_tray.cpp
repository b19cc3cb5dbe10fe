// The main window's side of the notification-area icon: hiding into it,
// coming back from it, the icon's click and menu.
#include <QAction>
#include <QCursor>
#include <QMenu>

#include "alerts/dbus_notifier.h"
#include "alerts/qt_tray_shell.h"
#include "engine/transitions.h"
#include "ui/monitor_dlg.h"
#include "ui/site_list_ctrl.h"
#include "ui/window_alerts.h"

namespace rs {

void CMonitorDlg::SetUpTray(const std::string& productTitle) {
  TrayShell* shell = m_env.trayShell;
  if (!shell) {
    auto own = std::make_unique<QtTrayShell>();
    // Queued: a click or the menu removes the icon, and the icon's window
    // must not go while its own mouse handler is still running.
    connect(own.get(), &QtTrayShell::activated, this, &CMonitorDlg::OnTrayActivated, Qt::QueuedConnection);
    shell = own.get();
    m_ownTrayShell = std::move(own);
  }
  DesktopNotifier* notifier = m_env.notifier;
  if (!notifier) {
    m_ownNotifier = std::make_unique<DBusDesktopNotifier>(QString::fromStdString(productTitle));
    notifier = m_ownNotifier.get();
  }
  m_tray = std::make_unique<TrayAlerts>(*shell, *notifier, *m_env.flashClock, productTitle);
  m_alerts->SetTray(m_tray.get());
  // Without the thread nothing blinks and the exit does not wait for it.
  m_tray->StartFlashThread();
}

bool CMonitorDlg::TrayAvailable() const {
  return m_env.trayAvailable ? m_env.trayAvailable() : QtTrayShell::Available();
}

void CMonitorDlg::HideIntoTray() {
  if (!m_tray) return;
  // Asked at every hide: a panel started after the program is used from
  // the next hide on.
  if (TrayAvailable()) {
    m_tray->SetMinimizedWithoutTray(false);
    hide();
    m_tray->SetTrayIcon(TrayOp::Add);
    ResignalTray(m_sites, *m_alerts);
    return;
  }
  // No notification area (a plain GNOME session): a hidden window could not
  // be brought back, so it stays minimised on the task bar, and the notices
  // go to the desktop's notification service. Nothing blinks.
  m_tray->SetMinimizedWithoutTray(true);
  m_alerts->SetVisible(false);
  if (!isMinimized()) MinimizeWindow();
}

void CMonitorDlg::MinimizeWindow() {
  if (isVisible()) {
    // Not showMinimized(): it shows the window again after the state
    // change, which would undo the hide into the tray.
    setWindowState(windowState() | Qt::WindowMinimized);
  } else if (!m_tray || !m_tray->InTray()) {
    showMinimized();
  }
}

void CMonitorDlg::LeaveTray() {
  m_alerts->SetVisible(true);
  if (!m_tray) return;
  m_tray->SetMinimizedWithoutTray(false);
  m_tray->SetTrayIcon(TrayOp::Remove);
  m_tray->ResetAlertEvents();
  m_tray->SetAlertEvent(AlertEvent::RestoreIconEvent);
}

void CMonitorDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: RestoreFromTray(); break;
    case QSystemTrayIcon::Context: OnTrayMenu(); break;
    // A double click's first click has restored the window already.
    default: break;
  }
}

void CMonitorDlg::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
  LeaveTray();
}

void CMonitorDlg::OnTrayMenu() {
  int command = 0;
  {
    // The menu is gone before its command runs.
    QMenu menu;
    LoadTrayMenu(menu);
    const QPoint at = QCursor::pos();
    if (m_env.trackMenu) {
      command = m_env.trackMenu(menu, at);
    } else if (const QAction* chosen = menu.exec(at)) {
      command = chosen->data().toInt();
    }
  }
  if (command == ID_POPUP_SHOW) {
    RestoreFromTray();
  } else if (command == ID_POPUP_EXIT) {
    showNormal();
    raise();
    activateWindow();
    // The close request takes the normal exit path, with its question.
    close();
  }
}

}  // namespace rs
