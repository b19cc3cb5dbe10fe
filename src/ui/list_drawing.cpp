#include "ui/list_drawing.h"

#include <qdrawutil.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <iterator>

#include "ui/site_list_model.h"

namespace rs {
namespace {

// The header's bitmaps, loaded once for the process rather than once per paint.
struct HeaderBitmaps {
  QPixmap tile{QStringLiteral(":/bitmaps/130.png")};
  QPixmap left{QStringLiteral(":/bitmaps/131.png")};
  QPixmap right{QStringLiteral(":/bitmaps/136.png")};
};

const HeaderBitmaps& Bitmaps() {
  static const HeaderBitmaps bitmaps;
  return bitmaps;
}

// The mark of a row with filters, after its address.
constexpr int kFunnelGap = 4;
constexpr int kFunnelWidth = 7;
constexpr int kFunnelHeight = 7;

// A funnel: a wide top narrowing to a short stem, filled in the text's colour.
void DrawFunnel(QPainter& painter, const QRect& box, const QColor& colour) {
  const qreal l = box.left();
  const qreal r = box.left() + box.width();
  const qreal t = box.top();
  const qreal mid = l + box.width() / 2.0;
  const qreal neck = t + box.height() * 0.45;
  const qreal bottom = t + box.height();
  const QPointF outline[] = {{l, t},         {r, t}, {mid + 1, neck}, {mid + 1, bottom}, {mid - 1, bottom},
                             {mid - 1, neck}};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPolygon(outline, static_cast<int>(std::size(outline)));
  painter.restore();
}

}  // namespace

QFont CellHeightFont(const QString& family, int cellHeight) {
  QFont font(family);
  int best = 1;
  for (int size = 1; size <= cellHeight; ++size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).height() <= cellHeight) best = size;
  }
  font.setPixelSize(best);
  return font;
}

void ApplyListDrawing(QTreeView& list) {
  auto* header = new CSiteListHeader(&list);
  // The header is as tall as its text needs; the band above is 15 pixels.
  header->setFont(CellHeightFont(QStringLiteral("Tahoma"), kHeaderFontCellHeight));
  list.setHeader(header);

  QPalette colours = list.palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, kListBackground);
    colours.setColor(group, QPalette::Window, kListBackground);
    colours.setColor(group, QPalette::Text, kListText);
  }
  list.setPalette(colours);
  list.viewport()->setAutoFillBackground(true);
  // The style's own row look (a hover tint, a filled focus frame across the
  // row) stays out; the delegate draws the focus itself.
  list.viewport()->setAttribute(Qt::WA_Hover, false);
  list.setAllColumnsShowFocus(false);
  list.setFont(CellHeightFont(QStringLiteral("Tahoma"), kListFontCellHeight));
}

void CSiteListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  painter->save();
  painter->fillRect(option.rect, selected ? kSelectedBackground : kListBackground);
  // The text keeps the list's usual left margin and is cut with an ellipsis.
  const int margin = 2;
  const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
  if (textRect.width() > 0) {
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->setFont(option.font);
    painter->setPen(selected ? kSelectedText : kListText);
    // A row with filters shows a funnel after its address; the address
    // gives way to it.
    const bool funnel = index.data(SiteListModel::kHasFiltersRole).toBool();
    const int markRoom = funnel ? kFunnelGap + kFunnelWidth : 0;
    const QString shown =
        option.fontMetrics.elidedText(text, Qt::ElideRight, std::max(0, textRect.width() - markRoom));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (funnel) {
      const int left = textRect.left() + option.fontMetrics.horizontalAdvance(shown) + kFunnelGap;
      const int top = textRect.center().y() - kFunnelHeight / 2;
      DrawFunnel(*painter, QRect(left, top, kFunnelWidth, kFunnelHeight),
                 selected ? kSelectedText : kListText);
    }
  }
  // The current row of a focused list gets a dotted frame around the whole
  // row, each cell drawing its share of it.
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  if (view && view->hasFocus() && view->currentIndex().row() == index.row() &&
      view->currentIndex().parent() == index.parent()) {
    using Position = QStyleOptionViewItem::ViewItemPosition;
    const Position position = option.viewItemPosition;
    const QRect r = option.rect;
    painter->setPen(QPen(selected ? kSelectedText : kListText, 1, Qt::DotLine));
    painter->drawLine(r.topLeft(), r.topRight());
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    if (position == Position::Beginning || position == Position::OnlyOne)
      painter->drawLine(r.topLeft(), r.bottomLeft());
    if (position == Position::End || position == Position::OnlyOne)
      painter->drawLine(r.topRight(), r.bottomRight());
  }
  painter->restore();
}

CSiteListHeader::CSiteListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setHighlightSections(false);
  // Every pixel is painted here, so nothing may erase it in between.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, kListBackground);
  colours.setColor(QPalette::Button, kListBackground);
  setPalette(colours);
}

void CSiteListHeader::paintSection(QPainter*, const QRect&, int) const {}

void CSiteListHeader::paintEvent(QPaintEvent*) {
  const HeaderBitmaps& bitmaps = Bitmaps();
  QPainter painter(viewport());
  const QRect client = viewport()->rect();
  painter.fillRect(client, kListBackground);
  painter.drawTiledPixmap(QRect(2, 0, client.width(), kBandHeight), bitmaps.tile);

  const QFont font = CellHeightFont(QStringLiteral("Tahoma"), kHeaderFontCellHeight);
  painter.setFont(font);
  painter.setPen(kListText);
  const QFontMetrics metrics(font);
  // Band pieces of every column first, separators next, so that a column's
  // right edge never covers the separator of the column displayed after it
  // whatever the display order; the titles last.
  for (int logical = 0; logical < count(); ++logical) {
    if (isSectionHidden(logical)) continue;
    const int left = sectionViewportPosition(logical);
    const int width = sectionSize(logical);
    if (visualIndex(logical) == 0) {
      painter.drawPixmap(left, 0, bitmaps.left);
    } else {
      painter.drawPixmap(left + 1, 0, bitmaps.tile);
    }
    if (width > 4) painter.drawTiledPixmap(QRect(left + 2, 0, width - 4, kBandHeight), bitmaps.tile);
    painter.drawPixmap(left + width - 2, 0, bitmaps.right);
  }
  for (int logical = 0; logical < count(); ++logical) {
    if (isSectionHidden(logical) || visualIndex(logical) == 0) continue;
    // The separator in front of the column: the left edge's dark column, twice.
    const int left = sectionViewportPosition(logical);
    painter.drawPixmap(left - 1, 0, bitmaps.left, 0, 0, 1, kBandHeight);
    painter.drawPixmap(left, 0, bitmaps.left, 0, 0, 1, kBandHeight);
  }
  for (int logical = 0; logical < count(); ++logical) {
    if (isSectionHidden(logical)) continue;
    const QRect textRect(sectionViewportPosition(logical), 0, sectionSize(logical), client.height());
    paintSection(&painter, textRect, logical);
    const QString text =
        model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString().left(255)
                : QString();
    // Plain text: "&" is shown as it is, and a title too long for its column
    // ends in an ellipsis.
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, textRect.width()));
  }
}

void CClientEdgeButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.rect = rect().adjusted(kEdgeWidth, kEdgeWidth, -kEdgeWidth, -kEdgeWidth);
  painter.drawControl(QStyle::CE_PushButton, option);
  qDrawWinPanel(&painter, rect(), palette(), true);
}

}  // namespace rs
