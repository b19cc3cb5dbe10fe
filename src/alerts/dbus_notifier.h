#pragma once

#include <QObject>
#include <QString>

#include "alerts/tray_alerts.h"

namespace rs {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// Notices straight to the desktop's notification service on the session
// bus (org.freedesktop.Notifications.Notify), for a desktop without a
// notification area. The message is sent without waiting for an answer;
// calls from other threads are handed to the object's own thread.
class DBusDesktopNotifier final : public QObject, public DesktopNotifier {
  Q_OBJECT

 public:
  explicit DBusDesktopNotifier(QString appName, QObject* parent = nullptr);

  void Notify(const TrayNotice& notice) override;

 private:
  QString m_appName;
};

}  // namespace rs
