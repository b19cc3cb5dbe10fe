#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace rs {

// How a control follows its window's size, told from where the form puts it
// at the form's size: the side it stands nearer keeps its distance, a control
// centred in the window stays centred, and one that spans more than half the
// window on an axis grows with it on that axis.
enum class Anchor { Start, Centre, End, Stretch };

struct Anchors {
  Anchor horizontal = Anchor::Start;
  Anchor vertical = Anchor::Start;
};

// The anchors of a control placed at `design` in a window of `designSize`.
Anchors AnchorsOf(const QRect& design, QSize designSize);

// Where that control goes in a window of `now`; at the design's size exactly
// where the form put it.
QRect PlaceAnchored(const QRect& design, Anchors anchors, QSize designSize, QSize now);

// The window's controls as the form placed them at its size, moved and
// stretched as the window is resized. The form's absolute layout is kept
// exactly at the form's size.
class AnchoredLayout {
 public:
  // Takes every child widget of the window where it stands now, at the
  // window's current size.
  explicit AnchoredLayout(QWidget& window);

  // Places the controls for the window's current size.
  void Apply();
  QSize designSize() const { return m_designSize; }

 private:
  struct Control {
    QWidget* widget;
    QRect design;
    Anchors anchors;
  };
  QWidget& m_window;
  QSize m_designSize;
  std::vector<Control> m_controls;
};

}  // namespace rs
