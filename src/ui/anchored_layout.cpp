/*
 * Keeps a fixed form usable at other window sizes by deriving an anchor for each axis of a control
 * from its design position. The anchors are worked out once, at construction, and each Apply
 * places the controls from the design geometry rather than the current one, so rounding never
 * builds up over repeated resizes.
 */
#include "ui/anchored_layout.h"

#include <cstdlib>

namespace rs {
namespace {

// Gaps to the two sides that differ by less than this count as a centred
// control.
constexpr int kCentreSlack = 20;

Anchor AnchorOnAxis(int start, int length, int total) {
  // Exactly half is not enough: in a width of 400, a length of 200 goes on to the gap tests and
  // 201 stretches.
  if (2 * length > total) return Anchor::Stretch;
  const int before = start;
  const int after = total - (start + length);
  // With a total of 400, start 145 and length 100 leave gaps of 145 and 155, which count as
  // centred.
  if (std::abs(before - after) < kCentreSlack) return Anchor::Centre;
  return before <= after ? Anchor::Start : Anchor::End;
}

// The control's start and length on one axis for a window grown by `grown`
// (negative when smaller).
std::pair<int, int> PlaceOnAxis(int start, int length, Anchor anchor, int grown) {
  switch (anchor) {
    case Anchor::Start: return {start, length};
    // An odd growth loses its half pixel: 5 moves the control by 2.
    case Anchor::Centre: return {start + grown / 2, length};
    case Anchor::End: return {start + grown, length};
    // The floor of 1 keeps a size valid in a small window: length 250 shrunk by 300 gives 1, not
    // -50.
    case Anchor::Stretch: return {start, std::max(1, length + grown)};
  }
  return {start, length};
}

}  // namespace

Anchors AnchorsOf(const QRect& design, QSize designSize) {
  return {AnchorOnAxis(design.x(), design.width(), designSize.width()),
          AnchorOnAxis(design.y(), design.height(), designSize.height())};
}

QRect PlaceAnchored(const QRect& design, Anchors anchors, QSize designSize, QSize now) {
  const auto [x, width] =
      PlaceOnAxis(design.x(), design.width(), anchors.horizontal, now.width() - designSize.width());
  const auto [y, height] =
      PlaceOnAxis(design.y(), design.height(), anchors.vertical, now.height() - designSize.height());
  return {x, y, width, height};
}

AnchoredLayout::AnchoredLayout(QWidget& window) : m_window(window), m_designSize(window.size()) {
  for (QObject* child : window.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // Children that are no widgets cast to null, and child windows such as dialogs have a screen
    // position of their own.
    if (widget == nullptr || widget->isWindow()) continue;
    const QRect design = widget->geometry();
    m_controls.push_back({widget, design, AnchorsOf(design, m_designSize)});
  }
}

// Controls added after construction are not moved, and the recorded ones must still exist, as
// their pointers are used unchecked.
void AnchoredLayout::Apply() {
  const QSize now = m_window.size();
  for (const Control& control : m_controls)
    control.widget->setGeometry(PlaceAnchored(control.design, control.anchors, m_designSize, now));
}

}  // namespace rs
