#include "alerts/dbus_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace rs {

QString EscapeBodyMarkup(const QString& text) {
  // Only the three characters that make markup; servers need not know any
  // other entity.
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('&'))
      escaped += QLatin1String("&amp;");
    else if (c == QLatin1Char('<'))
      escaped += QLatin1String("&lt;");
    else if (c == QLatin1Char('>'))
      escaped += QLatin1String("&gt;");
    else
      escaped += c;
  }
  return escaped;
}

void AskBodyMarkup(QObject* context, std::function<void(bool bodyMarkup)> then) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    then(false);
    return;
  }
  const QDBusMessage ask = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), QString::fromLatin1(kNotificationsPath),
      QString::fromLatin1(kNotificationsInterface), QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), context);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, context,
      [then = std::move(then)](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *call;
        then(!capabilities.isError() && capabilities.value().contains(QLatin1String(kBodyMarkupCapability)));
      });
}

DBusDesktopNotifier::DBusDesktopNotifier(QString appName, QObject* parent)
    : QObject(parent), m_appName(std::move(appName)) {}

void DBusDesktopNotifier::Notify(const TrayNotice& notice) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, notice] { Notify(notice); }, Qt::QueuedConnection);
    return;
  }
  // A server that reads markup in the body would take an address's tags and
  // entities for its own: asked for each notice, as the server may be
  // replaced while the program runs.
  AskBodyMarkup(this, [this, notice](bool bodyMarkup) { Send(notice, bodyMarkup); });
}

void DBusDesktopNotifier::Send(const TrayNotice& notice, bool bodyMarkup) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;  // no session bus: nobody to tell
  QDBusMessage message = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), QString::fromLatin1(kNotificationsPath),
      QString::fromLatin1(kNotificationsInterface), QStringLiteral("Notify"));
  const QString icon = notice.isError ? QStringLiteral("dialog-error") : QStringLiteral("dialog-information");
  const QString body = QString::fromStdString(notice.text);
  message << m_appName << 0u << icon << QString::fromStdString(notice.title)
          << (bodyMarkup ? EscapeBodyMarkup(body) : body) << QStringList() << QVariantMap()
          << notice.timeoutMs;
  // send() queues the call and returns; the answer (the notice's id) is of no use.
  bus.send(message);
}

}  // namespace rs
