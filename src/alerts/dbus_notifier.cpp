#include "alerts/dbus_notifier.h"

#include <QDBusAbstractInterface>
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

namespace {

// A server that never closes its notices could make the kept ids grow
// without end; past this many the oldest go.
constexpr size_t kKeptNotices = 64;

}  // namespace

// The server's signals as Qt signals: the proxy connects each to the D-Bus
// signal of its name and arguments, so that no string-based connection is
// needed.
class NotificationSignals final : public QDBusAbstractInterface {
  Q_OBJECT

 public:
  NotificationSignals(const QDBusConnection& bus, QObject* parent)
      : QDBusAbstractInterface(QString::fromLatin1(kNotificationsService),
                               QString::fromLatin1(kNotificationsPath), kNotificationsInterface, bus,
                               parent) {}

 signals:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);
};

DBusDesktopNotifier::DBusDesktopNotifier(QString appName, QObject* parent)
    : QObject(parent), m_appName(std::move(appName)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  m_signals = new NotificationSignals(bus, this);
  connect(m_signals, &NotificationSignals::ActionInvoked, this, &DBusDesktopNotifier::OnActionInvoked);
  connect(m_signals, &NotificationSignals::NotificationClosed, this,
          [this](uint id, uint /*reason*/) { OnClosed(id); });
}

DBusDesktopNotifier::~DBusDesktopNotifier() = default;

void DBusDesktopNotifier::SetDefaultActionHandler(std::function<void(const TrayNotice&)> handler) {
  m_defaultAction = std::move(handler);
}

void DBusDesktopNotifier::OnActionInvoked(uint id, const QString& action) {
  if (action != QLatin1String(kDefaultAction)) return;
  const auto shown = m_shown.find(id);
  if (shown == m_shown.end()) return;
  // A copy: the handler may run an event loop in which the notice closes.
  const TrayNotice notice = shown->second;
  if (m_defaultAction) m_defaultAction(notice);
}

void DBusDesktopNotifier::OnClosed(uint id) {
  m_shown.erase(id);
}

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
  const QString icon = notice.isError ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information");
  const QString body = QString::fromStdString(notice.text);
  // The default action is a click on the notice; its label is rarely shown.
  const QStringList actions = {QString::fromLatin1(kDefaultAction), QStringLiteral("Show")};
  message << m_appName << 0u << icon << QString::fromStdString(notice.title)
          << (bodyMarkup ? EscapeBodyMarkup(body) : body) << actions << QVariantMap() << notice.timeoutMs;
  // The answer, the notice's id, comes later; nothing waits for it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notice](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<uint> id = *call;
    if (id.isError()) return;
    if (m_shown.size() >= kKeptNotices) m_shown.erase(m_shown.begin());
    m_shown[id.value()] = notice;
  });
}

}  // namespace rs

#include "dbus_notifier.moc"
