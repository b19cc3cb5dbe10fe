#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "alerts/tray_alerts.h"

namespace rs {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
// The capability of a server that reads the body as markup.
inline constexpr const char* kBodyMarkupCapability = "body-markup";

// The text with &, < and > written as entities, as a server that reads the
// body as markup shows them as they are.
QString EscapeBodyMarkup(const QString& text);

// Asks the session bus's notification server whether it reads markup in the
// body, without waiting: the answer reaches `then` on the context's thread,
// false when no server answers. Nothing reaches it once the context is gone.
void AskBodyMarkup(QObject* context, std::function<void(bool bodyMarkup)> then);

// Notices straight to the desktop's notification service on the session
// bus (org.freedesktop.Notifications.Notify), for a desktop without a
// notification area. The body is escaped when the server reads markup in
// it, plain otherwise. Nothing waits for the server's answers; calls from
// other threads are handed to the object's own thread.
class DBusDesktopNotifier final : public QObject, public DesktopNotifier {
  Q_OBJECT

 public:
  explicit DBusDesktopNotifier(QString appName, QObject* parent = nullptr);

  void Notify(const TrayNotice& notice) override;

 private:
  void Send(const TrayNotice& notice, bool bodyMarkup);

  QString m_appName;
};

}  // namespace rs
