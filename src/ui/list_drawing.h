#pragma once

#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace rs {

// The site list's colours: selected rows light grey on slate blue, every
// other row black on grey, the same grey behind the rows.
inline const QColor kListBackground{230, 230, 230};
inline const QColor kListText{0, 0, 0};
inline const QColor kSelectedText{230, 230, 230};
inline const QColor kSelectedBackground{120, 120, 160};

// Cell heights of the list's fonts: a font height given as a positive number
// is the height of the whole character cell, not of the letters.
inline constexpr int kListFontCellHeight = 12;
inline constexpr int kHeaderFontCellHeight = 15;

// A font of the family whose character cell (QFontMetrics::height) is the
// given number of pixels, for whatever font the desktop puts in its place.
// Font engines size letters in whole pixels, so where no size gives that
// cell exactly (DejaVu Sans has cells of 11 and 13 pixels, none of 12) it is
// the largest size whose cell fits.
QFont CellHeightFont(const QString& family, int cellHeight);

// Gives the list its header, its colours and its font; its delegate paints
// through CSiteListDelegate.
// Call before the columns are set up: the header it installs is the one they
// are set up on.
void ApplyListDrawing(QTreeView& list);

// Paints every cell of the list itself, so that the desktop's style never
// puts its own selection or hover look over the program's colours. The
// whole row is covered, the 1-pixel "#" column included. The list's editing
// delegate derives from it.
class CSiteListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list's column header, painted entirely by the program from its three
// bitmaps: every column looks the same whatever its state (hover, press,
// sort), and the column displayed first carries the left-edge bitmap.
class CSiteListHeader final : public QHeaderView {
  Q_OBJECT

 public:
  explicit CSiteListHeader(QWidget* parent = nullptr);

  // The band's height: the bitmaps are this tall; a taller header shows the
  // grey fill below them.
  static constexpr int kBandHeight = 15;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Called for every column during a paint, as the list's own hook; draws
  // nothing, the paint event does it all.
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// A push button inside a sunken 2-pixel edge, as the main window's buttons
// are laid out: the face is drawn by the style in the inner rectangle.
class CClientEdgeButton final : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;

  static constexpr int kEdgeWidth = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace rs
