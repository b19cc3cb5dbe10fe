#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <atomic>
#include <string>

#include "alerts/tray_alerts.h"

class QMenu;

namespace rs {

// The program's picture at every size it is drawn at (":/icons/sizes/"),
// so that it stays sharp at any size and screen scale.
QIcon ProgramIcon();
// The icon resource of the given id (":/icons/<id>.png"); the program's
// picture, at all its sizes, is the image of its ids 128 and 157.
QIcon TrayImage(int imageId);
// Menu 158's submenu "Popup menu": "Show", a separator, "Exit"; each item
// carries its command id as its data.
void LoadTrayMenu(QMenu& menu);

// The notification area through QSystemTrayIcon, which belongs to the UI
// thread: calls from other threads (the check cycle's notices, the blink
// thread's image changes) become queued calls and never wait for it, since
// the UI thread may itself be waiting for those threads on exit.
class QtTrayShell final : public QObject, public TrayShell {
  Q_OBJECT

 public:
  explicit QtTrayShell(QObject* parent = nullptr);

  bool AddIcon(int imageId, const std::string& tip) override;
  bool RemoveIcon() override;
  bool ModifyIcon(int imageId, const std::string& tip) override;
  bool ShowNotice(const TrayNotice& notice) override;

  // Whether the desktop offers a notification area now.
  static bool Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
  QSystemTrayIcon& icon() { return m_icon; }

 signals:
  void activated(QSystemTrayIcon::ActivationReason reason);

 private:
  bool OnOwnThread() const;
  void SetImage(int imageId, const std::string& tip);

  QSystemTrayIcon m_icon;
  // Counts adds and removes: an image change or a notice handed on before
  // one of them belongs to an icon that is gone and is dropped.
  std::atomic<unsigned> m_generation{0};
  // Qt's icon is a StatusNotifierItem: its notices are Notify calls that Qt
  // makes with the text as it is.
  const bool m_noticesOnDBus;
  // What the icon shows now; the UI thread's own.
  int m_shownImage = 0;
  std::string m_shownTip;
};

}  // namespace rs
