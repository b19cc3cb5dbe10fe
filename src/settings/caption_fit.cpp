/*
 * Shrinks a window's font in steps until the labels and buttons directly inside it show their
 * whole text. The visible ones are gathered once, then measured again after each font change. Push
 * buttons are measured by their text without mnemonic marks, other widgets by their size hint.
 */
#include "settings/caption_fit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <algorithm>

namespace rs {

QString ShownCaption(const QString& caption) {
  QString shown;
  shown.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    // The character after an "&" is copied unexamined, so "A&&B" gives "A&B"; a lone "&" at the
    // end is kept.
    if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

bool CaptionWhole(const QWidget& widget, int inset) {
  // A push button's size hint has a minimum width of the style's, so its
  // text is measured instead.
  if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
    const QStyle& style = *button->style();
    const int frame = style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                      style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) + inset;
    return button->fontMetrics().horizontalAdvance(ShownCaption(button->text())) + 2 * frame <= button->width();
  }
  return widget.sizeHint().width() <= widget.width();
}

void FitFontToCaptions(QWidget& window, int buttonInset) {
  constexpr double kSmallest = 6.0;
  QList<QWidget*> captioned;
  for (QObject* child : window.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isHidden() &&
        (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)))
      captioned << widget;
  }
  const auto whole = [buttonInset](QWidget* widget) {
    return CaptionWhole(*widget, qobject_cast<QPushButton*>(widget) ? buttonInset : 0);
  };
  QFont font = window.font();
  // A font sized in pixels reports -1 here, so the loop leaves it alone. From 6.25 the next size
  // is 6, not 5.75.
  for (double size = font.pointSizeF(); size > kSmallest; size -= 0.5) {
    if (std::all_of(captioned.begin(), captioned.end(), whole)) return;
    font.setPointSizeF(std::max(size - 0.5, kSmallest));
    window.setFont(font);
  }
}

}  // namespace rs
