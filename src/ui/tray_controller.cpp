#include "ui/tray_controller.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QWidget>

#include "alerts/dbus_notifier.h"
#include "alerts/qt_tray_shell.h"

namespace rs {

TrayController::TrayController(QWidget& window, TrayWiring wiring)
    : m_window(window), m_wiring(std::move(wiring)) {}

TrayController::~TrayController() = default;

void TrayController::SetUp(const std::string& productTitle) {
  TrayShell* shell = m_wiring.shell;
  if (!shell) {
    auto own = std::make_unique<QtTrayShell>();
    // Queued: a click or the menu removes the icon, and the icon's window
    // must not go while its own mouse handler is still running.
    connect(own.get(), &QtTrayShell::activated, this, &TrayController::OnActivated, Qt::QueuedConnection);
    connect(&own->icon(), &QSystemTrayIcon::messageClicked, this, &TrayController::OnNoticeClicked);
    shell = own.get();
    m_ownShell = std::move(own);
  }
  DesktopNotifier* notifier = m_wiring.notifier;
  if (!notifier) {
    auto own = std::make_unique<DBusDesktopNotifier>(QString::fromStdString(productTitle));
    own->SetDefaultActionHandler([this](const TrayNotice& notice) {
      if (m_wiring.desktopNoticeClicked)
        m_wiring.desktopNoticeClicked(notice);
      else
        Restore();
    });
    notifier = own.get();
    m_ownNotifier = std::move(own);
  }
  m_tray = std::make_unique<TrayAlerts>(*shell, *notifier, *m_wiring.flashClock, productTitle);
  if (m_wiring.useTray) m_wiring.useTray(m_tray.get());
  // Without the thread nothing blinks and the exit does not wait for it.
  m_tray->StartFlashThread();
}

bool TrayController::TrayAvailable() const {
  return m_wiring.trayAvailable ? m_wiring.trayAvailable() : QtTrayShell::Available();
}

void TrayController::HideIntoTray() {
  if (!m_tray) return;
  // Asked at every hide: a panel started after the program is used from
  // the next hide on.
  if (TrayAvailable()) {
    m_tray->SetMinimizedWithoutTray(false);
    m_window.hide();
    m_tray->SetTrayIcon(TrayOp::Add);
    if (m_wiring.resignal) m_wiring.resignal();
    return;
  }
  // No notification area (a plain GNOME session): a hidden window could not
  // be brought back, so it stays minimised on the task bar, and the notices
  // go to the desktop's notification service. Nothing blinks.
  m_tray->SetMinimizedWithoutTray(true);
  if (m_wiring.setWindowInSight) m_wiring.setWindowInSight(false);
  if (!m_window.isMinimized()) Minimize();
}

void TrayController::Minimize() {
  if (m_window.isVisible()) {
    // Not showMinimized(): it shows the window again after the state
    // change, which would undo the hide into the tray.
    m_window.setWindowState(m_window.windowState() | Qt::WindowMinimized);
  } else if (!m_tray || !m_tray->InTray()) {
    m_window.showMinimized();
  }
}

void TrayController::LeaveTray() {
  if (m_wiring.setWindowInSight) m_wiring.setWindowInSight(true);
  if (!m_tray) return;
  m_tray->SetMinimizedWithoutTray(false);
  m_tray->SetTrayIcon(TrayOp::Remove);
  m_tray->ResetAlertEvents();
  m_tray->SetAlertEvent(AlertEvent::RestoreIconEvent);
}

void TrayController::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: Restore(); break;
    case QSystemTrayIcon::Context: OnMenu(); break;
    // A double click's first click has restored the window already.
    default: break;
  }
}

void TrayController::OnNoticeClicked() {
  if (m_wiring.noticeClicked)
    m_wiring.noticeClicked();
  else
    Restore();
}

void TrayController::Restore() {
  m_window.showNormal();
  m_window.raise();
  m_window.activateWindow();
  LeaveTray();
}

void TrayController::OnMenu() {
  int command = 0;
  {
    // The menu is gone before its command runs.
    QMenu menu;
    LoadTrayMenu(menu);
    const QPoint at = QCursor::pos();
    if (m_wiring.trackMenu) {
      command = m_wiring.trackMenu(menu, at);
    } else if (const QAction* chosen = menu.exec(at)) {
      command = chosen->data().toInt();
    }
  }
  if (command == ID_POPUP_SHOW) {
    Restore();
  } else if (command == ID_POPUP_EXIT) {
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
    // The close request takes the normal exit path, with its question.
    m_window.close();
  }
}

}  // namespace rs
