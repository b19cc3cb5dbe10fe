#include "ui/qt_message_pump.h"

#include <QCoreApplication>

namespace rs {

QtMessagePump::QtMessagePump(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &QtMessagePump::SetQuitting);
}

bool QtMessagePump::PumpMessages() {
  if (m_quitting || QCoreApplication::closingDown()) return false;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // An event handled just now may have been the close request.
  return !m_quitting;
}

}  // namespace rs
