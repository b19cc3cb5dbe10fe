/*
 * Finds a dialog's controls by a number kept as a property, and derives the Tab order from where
 * the controls stand. The order uses the geometry at the time of the call, so the controls must be
 * placed first. The lookup searches all descendants, the ordering only direct children.
 */
#include "settings/dialog_controls.h"

#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace rs {

QWidget* FindControl(const QWidget& dialog, int id) {
  const QList<QWidget*> widgets = dialog.findChildren<QWidget*>();
  for (QWidget* widget : widgets) {
    const QVariant value = widget->property("controlId");
    if (value.isValid() && value.toInt() == id) return widget;
  }
  return nullptr;
}

QWidget* SetVisualTabOrder(QWidget& dialog) {
  constexpr int kRowSlack = 6;
  std::vector<QWidget*> controls;
  for (QObject* child : dialog.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isWindow() && (widget->focusPolicy() & Qt::TabFocus)) controls.push_back(widget);
  }
  const auto middle = [](const QWidget* widget) { return widget->geometry().center().y(); };
  std::stable_sort(controls.begin(), controls.end(),
                   [&](const QWidget* a, const QWidget* b) { return middle(a) < middle(b); });
  // Rows from the top, each one sorted from the left.
  for (auto row = controls.begin(); row != controls.end();) {
    const int top = middle(*row);
    // The distance counts from the row's topmost middle, not from the previous control: with
    // middles 10, 15 and 18, the first two share a row and 18 starts the next.
    const auto end = std::find_if(row, controls.end(), [&](const QWidget* w) { return middle(w) - top > kRowSlack; });
    std::stable_sort(row, end, [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    row = end;
  }
  for (size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1], controls[i]);
  const auto first = std::find_if(controls.begin(), controls.end(), [](const QWidget* w) { return !w->isHidden(); });
  return first == controls.end() ? nullptr : *first;
}

}  // namespace rs
