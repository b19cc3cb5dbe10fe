#include "settings/dialog_controls.h"

#include <QVariant>
#include <QWidget>

namespace rs {

QWidget* FindControl(const QWidget& dialog, int id) {
  const QList<QWidget*> widgets = dialog.findChildren<QWidget*>();
  for (QWidget* widget : widgets) {
    const QVariant value = widget->property("controlId");
    if (value.isValid() && value.toInt() == id) return widget;
  }
  return nullptr;
}

}  // namespace rs
