#pragma once

#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "alerts/tray_alerts.h"
#include "platform/clock.h"

class QMenu;
class QWidget;

namespace rs {

// What the tray controller is wired to besides the window itself.
struct TrayWiring {
  // The notification area and the desktop's notification service (the Qt
  // tray and the session bus when null).
  TrayShell* shell = nullptr;
  DesktopNotifier* notifier = nullptr;
  // Whether the desktop offers a notification area; asked at every hide
  // (Qt's answer when empty).
  std::function<bool()> trayAvailable;
  Clock* flashClock = &RealClock();
  // The popup menu's tracking: answers the chosen command, 0 for none
  // (QMenu::exec when empty).
  std::function<int(QMenu&, QPoint)> trackMenu;
  // Whether the engine counts the window as in sight.
  std::function<void(bool)> setWindowInSight;
  // The tray the engine's notices go to from now on.
  std::function<void(TrayAlerts*)> useTray;
  // Re-arms the blink from the statuses of the list.
  std::function<void()> resignal;
  // A click on the latest notice of the own tray icon (its balloon), and on
  // a notice of the desktop's own notification service, with that notice.
  // The window is restored when they are empty.
  std::function<void()> noticeClicked;
  std::function<void(const TrayNotice&)> desktopNoticeClicked;
};

// The window's side of the notification-area icon: hiding into it, coming
// back from it, the icon's click and its menu. Nothing of the tray exists
// before SetUp(); until then a hide is a minimise.
class TrayController final : public QObject {
  Q_OBJECT

 public:
  TrayController(QWidget& window, TrayWiring wiring);
  ~TrayController() override;

  // The blink events and thread, the icon and the notification service.
  void SetUp(const std::string& productTitle);
  // Null before SetUp().
  TrayAlerts* tray() const { return m_tray.get(); }

  // "Hide to Tray", the exit path: minimises the window; the window's own
  // handling of the minimise then hides it into the tray unless a start at
  // logon keeps it on the task bar.
  void Minimize();
  // Every minimise that does not keep the window on the task bar ends here.
  void HideIntoTray();
  // The window is shown: no icon, no blink.
  void LeaveTray();
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  // A click on the icon's balloon.
  void OnNoticeClicked();
  void Restore();
  void OnMenu();

 private:
  bool TrayAvailable() const;

  QWidget& m_window;
  TrayWiring m_wiring;
  // In this order, so that the blink thread ends before what it uses.
  std::unique_ptr<TrayShell> m_ownShell;
  std::unique_ptr<DesktopNotifier> m_ownNotifier;
  std::unique_ptr<TrayAlerts> m_tray;
};

}  // namespace rs
