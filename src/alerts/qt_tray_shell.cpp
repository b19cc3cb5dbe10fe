#include "alerts/qt_tray_shell.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>
#include <QThread>

namespace rs {

namespace {

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

QIcon TrayImage(int imageId) {
  return QIcon(QStringLiteral(":/icons/%1.png").arg(imageId));
}

void LoadTrayMenu(QMenu& menu) {
  menu.setTitle(QString::fromLatin1(kTrayMenuTitle));
  menu.addAction(QString::fromLatin1(kPopupShowText))->setData(ID_POPUP_SHOW);
  menu.addSeparator();
  menu.addAction(QString::fromLatin1(kPopupExitText))->setData(ID_POPUP_EXIT);
}

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent), m_icon(this) {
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
  m_icon.showMessage(Text(notice.title), Text(notice.text),
                     notice.isError ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                     notice.timeoutMs);
  return true;
}

}  // namespace rs
