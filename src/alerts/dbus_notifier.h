#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "alerts/tray_alerts.h"

namespace rs {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
// The capability of a server that reads the body as markup.
inline constexpr const char* kBodyMarkupCapability = "body-markup";
// The action a server invokes for a click on the notice itself.
inline constexpr const char* kDefaultAction = "default";

// The text with &, < and > written as entities, as a server that reads the
// body as markup shows them as they are.
QString EscapeBodyMarkup(const QString& text);

// Asks the session bus's notification server whether it reads markup in the
// body, without waiting: the answer reaches `then` on the context's thread,
// false when no server answers. Nothing reaches it once the context is gone.
void AskBodyMarkup(QObject* context, std::function<void(bool bodyMarkup)> then);

class NotificationSignals;

// Notices straight to the desktop's notification service on the session
// bus (org.freedesktop.Notifications.Notify), for a desktop without a
// notification area. The body is escaped when the server reads markup in
// it, plain otherwise. Nothing waits for the server's answers; calls from
// other threads are handed to the object's own thread.
//
// Each notice offers the default action; the id the server answers is kept
// with the notice until the server closes it, and a click on it (the
// action invoked for that id) reaches the handler with the notice.
class DBusDesktopNotifier final : public QObject, public DesktopNotifier {
  Q_OBJECT

 public:
  explicit DBusDesktopNotifier(QString appName, QObject* parent = nullptr);
  ~DBusDesktopNotifier() override;

  void Notify(const TrayNotice& notice) override;
  // On the object's thread.
  void SetDefaultActionHandler(std::function<void(const TrayNotice&)> handler);

 private:
  void Send(const TrayNotice& notice, bool bodyMarkup);
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id);

  QString m_appName;
  NotificationSignals* m_signals = nullptr;
  std::function<void(const TrayNotice&)> m_defaultAction;
  // The notices the server shows, by its ids.
  std::map<uint, TrayNotice> m_shown;
};

}  // namespace rs
