// A notification service for tests: owns org.freedesktop.Notifications on
// the session bus of DBUS_SESSION_BUS_ADDRESS and prints every notice it
// gets, one line each, fields separated by tabs, with \n, \t and \\ escaped:
//
//   notify <app> <replaces id> <icon> <summary> <body> <expire ms>
//   actions <id> <key> <label> ...
//
// Its object /control (rs.test.NotificationControl) emits the server's
// signals for the test: Invoke(id, key) as ActionInvoked and Close(id) as
// NotificationClosed. Prints "ready" once it owns the name. Its capabilities are "body" and
// those named in the arguments. With the argument --tray-host it also
// plays a StatusNotifierWatcher with a host registered, so that Qt's tray
// icon takes the D-Bus path (its notices become Notify calls here).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cstdio>

namespace {

QByteArray Escaped(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  escaped.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return escaped.toUtf8();
}

class Recorder final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit Recorder(QStringList capabilities) : m_capabilities(std::move(capabilities)) {}

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap&, int expire) {
    std::printf("notify\t%s\t%u\t%s\t%s\t%s\t%d\n", Escaped(app).constData(), replaces,
                Escaped(icon).constData(), Escaped(summary).constData(), Escaped(body).constData(), expire);
    std::printf("actions\t%u", ++m_lastId);
    for (const QString& action : actions) std::printf("\t%s", Escaped(action).constData());
    std::printf("\n");
    std::fflush(stdout);
    return m_lastId;
  }
  QStringList GetCapabilities() { return m_capabilities; }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification_recorder");
  }
  void CloseNotification(uint) {}

 private:
  QStringList m_capabilities;
  uint m_lastId = 0;
};

// The server's signals, emitted when the test asks.
class Control final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "rs.test.NotificationControl")

 public slots:
  void Invoke(uint id, const QString& key) { Emit(QStringLiteral("ActionInvoked"), {id, key}); }
  void Close(uint id) { Emit(QStringLiteral("NotificationClosed"), {id, 2u}); }

 private:
  static void Emit(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"), name);
    signal.setArguments(arguments);
    QDBusConnection::sessionBus().send(signal);
  }
};

// Enough of org.kde.StatusNotifierWatcher for Qt to find a host and
// register its item.
class TrayHost final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

 public:
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }
  QStringList RegisteredStatusNotifierItems() const { return m_items; }

 public slots:
  void RegisterStatusNotifierItem(const QString& item) { m_items.append(item); }
  void RegisterStatusNotifierHost(const QString&) {}

 private:
  QStringList m_items;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "notification_recorder: no session bus\n");
    return 1;
  }
  QStringList capabilities = QCoreApplication::arguments().mid(1);
  const bool trayHost = capabilities.removeAll(QStringLiteral("--tray-host")) > 0;
  capabilities.prepend(QStringLiteral("body"));
  TrayHost host;
  if (trayHost &&
      (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &host,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
       !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))) {
    std::fprintf(stderr, "notification_recorder: cannot own org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  Recorder recorder(capabilities);
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "notification_recorder: cannot own org.freedesktop.Notifications\n");
    return 1;
  }
  Control control;
  if (!bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots)) {
    std::fprintf(stderr, "notification_recorder: cannot register /control\n");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return app.exec();
}

#include "notification_recorder.moc"
