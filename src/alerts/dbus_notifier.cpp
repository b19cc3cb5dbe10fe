#include "alerts/dbus_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace rs {

DBusDesktopNotifier::DBusDesktopNotifier(QString appName, QObject* parent)
    : QObject(parent), m_appName(std::move(appName)) {}

void DBusDesktopNotifier::Notify(const TrayNotice& notice) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, notice] { Notify(notice); }, Qt::QueuedConnection);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;  // no session bus: nobody to tell
  QDBusMessage message = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), QString::fromLatin1(kNotificationsPath),
      QString::fromLatin1(kNotificationsInterface), QStringLiteral("Notify"));
  const QString icon = notice.isError ? QStringLiteral("dialog-error") : QStringLiteral("dialog-information");
  message << m_appName << 0u << icon << QString::fromStdString(notice.title)
          << QString::fromStdString(notice.text) << QStringList() << QVariantMap() << notice.timeoutMs;
  // send() queues the call and returns; the answer (the notice's id) is of no use.
  bus.send(message);
}

}  // namespace rs
