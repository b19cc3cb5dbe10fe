/*
 * Sends key presses straight to a window, its child, a grandchild and an unrelated window, and
 * counts what arrives while an EscapeFilter exists and after it is gone.
 */
#include "ui/escape_filter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace rs {
namespace {

// Counts the keys that reach it.
class KeyCounter final : public QWidget {
 public:
  using QWidget::QWidget;
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++keys;
    // An accepted key does not travel on to the parent, so each widget counts only its own
    // presses.
    event->accept();
  }
};

void Press(QWidget& widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &press);
}

TEST(EscapeFilter, EscapeNeverReachesTheWindowOrItsControlsButOtherKeysAndWindowsDo) {
  KeyCounter window;
  auto* control = new KeyCounter(&window);
  auto* nested = new KeyCounter(control);
  KeyCounter elsewhere;
  {
    EscapeFilter filter(window);
    for (KeyCounter* widget : {&window, control, nested}) {
      Press(*widget, Qt::Key_Escape);
      EXPECT_EQ(widget->keys, 0);
      Press(*widget, Qt::Key_A);
      EXPECT_EQ(widget->keys, 1);
    }
    Press(elsewhere, Qt::Key_Escape);
    EXPECT_EQ(elsewhere.keys, 1);
  }
  // Gone, it no longer filters.
  Press(*control, Qt::Key_Escape);
  // One from the A above and one from this Escape.
  EXPECT_EQ(control->keys, 2);
}

}  // namespace
}  // namespace rs
