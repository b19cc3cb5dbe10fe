/*
 * Swallows Escape key presses meant for one window or the widgets in it, through an event filter
 * that stays on the application object for as long as the filter exists.
 */
#include "ui/escape_filter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace rs {

EscapeFilter::EscapeFilter(QWidget& window) : m_window(window) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

EscapeFilter::~EscapeFilter() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool EscapeFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // isAncestorOf() is false for the window itself, hence the separate test, and for widgets of a
    // child dialog, which keep their Escape.
    if (widget && (widget == &m_window || m_window.isAncestorOf(widget))) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace rs
