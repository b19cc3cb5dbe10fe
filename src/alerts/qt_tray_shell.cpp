#include "alerts/qt_tray_shell.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QMenu>
#include <QMetaObject>
#include <QThread>

#include "alerts/dbus_notifier.h"

namespace rs {

namespace {

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// Whether Qt's icon is a StatusNotifierItem on the session bus rather than
// an XEmbed one. Qt decides once per process, when its first tray icon is
// made, by whether a StatusNotifierHost is registered with the watcher; the
// same question, asked once right after.
bool QtTrayOnDBus() {
  static const bool onDBus = [] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
  }();
  return onDBus;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/sizes/%1.png").arg(size), QSize(size, size));
  return icon;
}

QIcon TrayImage(int imageId) {
  constexpr int kWindowIconId = 128;
  constexpr int kTrayIconId = 157;
  if (imageId == kWindowIconId || imageId == kTrayIconId) return ProgramIcon();
  return QIcon(QStringLiteral(":/icons/%1.png").arg(imageId));
}

void LoadTrayMenu(QMenu& menu) {
  menu.setTitle(QString::fromLatin1(kTrayMenuTitle));
  menu.addAction(QString::fromLatin1(kPopupShowText))->setData(ID_POPUP_SHOW);
  menu.addSeparator();
  menu.addAction(QString::fromLatin1(kPopupExitText))->setData(ID_POPUP_EXIT);
}

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent), m_icon(this), m_noticesOnDBus(QtTrayOnDBus()) {
  connect(&m_icon, &QSystemTrayIcon::activated, this, &QtTrayShell::activated);
}

bool QtTrayShell::OnOwnThread() const {
  return QThread::currentThread() == thread();
}

bool QtTrayShell::AddIcon(int imageId, const std::string& tip) {
  if (!OnOwnThread()) {
    QMetaObject::invokeMethod(
        this, [this, imageId, tip] { AddIcon(imageId, tip); }, Qt::QueuedConnection);
    return true;
  }
  ++m_generation;
  SetImage(imageId, tip);
  m_icon.show();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayShell::RemoveIcon() {
  if (!OnOwnThread()) {
    QMetaObject::invokeMethod(
        this, [this] { RemoveIcon(); }, Qt::QueuedConnection);
    return true;
  }
  ++m_generation;
  m_icon.hide();
  return true;
}

bool QtTrayShell::ModifyIcon(int imageId, const std::string& tip) {
  if (!OnOwnThread()) {
    const unsigned generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, imageId, tip, generation] {
          if (generation == m_generation.load()) ModifyIcon(imageId, tip);
        },
        Qt::QueuedConnection);
    return true;
  }
  if (!m_icon.isVisible()) return false;
  SetImage(imageId, tip);
  return true;
}

void QtTrayShell::SetImage(int imageId, const std::string& tip) {
  // Setting the image has Qt redraw and hand the icon to the desktop again,
  // even when it is the one shown: only a real change is passed on.
  if (imageId != m_shownImage) {
    m_icon.setIcon(TrayImage(imageId));
    m_shownImage = imageId;
  }
  if (tip != m_shownTip) {
    m_icon.setToolTip(Text(tip));
    m_shownTip = tip;
  }
}

bool QtTrayShell::ShowNotice(const TrayNotice& notice) {
  if (!OnOwnThread()) {
    const unsigned generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, notice, generation] {
          if (generation == m_generation.load()) ShowNotice(notice);
        },
        Qt::QueuedConnection);
    return true;
  }
  if (!m_icon.isVisible()) return false;
  SetImage(kIdTrayIcon, notice.tip);
  const auto show = [this, notice](bool bodyMarkup) {
    const QString text = Text(notice.text);
    m_icon.showMessage(Text(notice.title), bodyMarkup ? EscapeBodyMarkup(text) : text,
                       notice.isError ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                       notice.timeoutMs);
  };
  if (!m_noticesOnDBus) {
    // Qt draws the balloon itself, as plain text.
    show(false);
    return true;
  }
  // Qt hands the text to the notification server as it is, and a server
  // that reads markup in the body would take an address's tags for its own.
  const unsigned generation = m_generation.load();
  AskBodyMarkup(this, [this, show, generation](bool bodyMarkup) {
    if (generation == m_generation.load() && m_icon.isVisible()) show(bodyMarkup);
  });
  return true;
}

}  // namespace rs
