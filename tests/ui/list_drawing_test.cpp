// The site list's own look, read back pixel by pixel from offscreen renders.
#include "ui/list_drawing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHoverEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <array>
#include <memory>
#include <string>

#include "alerts/qt_tray_shell.h"
#include "alerts/tray_alerts.h"
#include "qt_test_app.h"
#include "ui/site_list_ctrl.h"

namespace rs {
namespace {

// Grey levels of the header band, top row first.
constexpr std::array<int, 15> kTile = {98,  208, 255, 255, 255, 255, 250, 243,
                                       237, 230, 223, 218, 221, 173, 87};

QColor Grey(int level) {
  return QColor(level, level, level);
}

// Colours compared as 8-bit RGB, the precision of the rendered image.
QColor PixelAt(const QImage& image, int x, int y) {
  return QColor(image.pixel(x, y)).toRgb();
}
QColor Rgb(const QColor& colour) {
  return QColor(colour.rgb()).toRgb();
}

// Whether some pixel of the rectangle is within `tolerance` of the colour on
// every channel: glyphs are antialiased, but their stems reach the pen.
bool HasColour(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 12) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = PixelAt(image, x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        return true;
    }
  }
  return false;
}

// The colour that fills most of the rectangle (the background under any text).
QColor Background(const QImage& image, const QRect& rect) {
  QHash<QRgb, int> counts;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it.value() > most) std::tie(best, most) = std::pair(it.key(), it.value());
  }
  return QColor(best).toRgb();
}

class ListRowsTest : public testing::Test {
 protected:
  void SetUp() override {
    list = std::make_unique<CSiteListCtrl>();
    list->SetUp();
    list->resize(640, 200);
    for (const char* address : {"http://alpha.test/", "http://bravo.test/", "http://charlie.test/"})
      list->sites().AppendRow(address, "OK 12:00:00", {});
    list->show();
  }

  void Select(int row) {
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  QRect Cell(int row, int column) const { return list->visualRect(list->model()->index(row, column)); }
  QImage Render() const { return list->viewport()->grab().toImage(); }

  std::unique_ptr<CSiteListCtrl> list;
};

TEST_F(ListRowsTest, SelectedRowsUseTheProgramsColoursAcrossEveryColumn) {
  Select(1);
  const QImage image = Render();
  ASSERT_EQ(Cell(1, kColumnNumber).width(), 1) << "the # column is one pixel wide";
  for (int column : {kColumnAddress, kColumnNumber, kColumnStatus}) {
    const QRect cell = Cell(1, column);
    EXPECT_EQ(Background(image, cell), kSelectedBackground) << "column " << column;
  }
  EXPECT_TRUE(HasColour(image, Cell(1, kColumnAddress), kSelectedText)) << "light grey address text";
  EXPECT_TRUE(HasColour(image, Cell(1, kColumnStatus), kSelectedText)) << "light grey status text";
  EXPECT_FALSE(HasColour(image, Cell(1, kColumnAddress), kListText, 40)) << "no black text on the selection";
  // The one pixel of the # column shows the background only.
  const QRect number = Cell(1, kColumnNumber);
  for (int y = number.top(); y <= number.bottom(); ++y)
    EXPECT_EQ(PixelAt(image, number.left(), y), kSelectedBackground) << y;
}

TEST_F(ListRowsTest, RowsWithoutSelectionAreBlackOnGrey) {
  Select(0);
  Select(2);  // the selection moves away from row 0
  const QImage image = Render();
  for (int row : {0, 1}) {
    for (int column : {kColumnAddress, kColumnNumber, kColumnStatus})
      EXPECT_EQ(Background(image, Cell(row, column)), kListBackground) << row << "/" << column;
    EXPECT_TRUE(HasColour(image, Cell(row, kColumnAddress), kListText, 40)) << row;
    EXPECT_FALSE(HasColour(image, Cell(row, kColumnAddress), kSelectedBackground, 4)) << row;
  }
  EXPECT_EQ(Background(image, Cell(2, kColumnAddress)), kSelectedBackground);
}

TEST_F(ListRowsTest, FocusFrameIsTheListsOwnAndLeavesTheColoursAlone) {
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, kColumnAddress));
  Select(1);
  const QImage image = Render();
  // The current row keeps the grey of an unselected row inside its frame.
  const QRect address = Cell(0, kColumnAddress);
  EXPECT_EQ(Background(image, address.adjusted(1, 1, -1, -1)), kListBackground);
  EXPECT_EQ(Background(image, Cell(1, kColumnStatus)), kSelectedBackground);
  // Below the rows, the list's own grey.
  EXPECT_EQ(PixelAt(image, 5, image.height() - 2), kListBackground);
}

// A row with filters carries a funnel in the text's colour right after its
// address; a row without has nothing there.
TEST_F(ListRowsTest, RowsWithFiltersShowAFunnelAfterTheirAddress) {
  list->sites().SetFilters(1, {"#main", "", ""});
  list->sites().SetFilters(2, {"", "", "^Updated"});
  Select(2);
  const QImage image = Render();
  const QFontMetrics metrics(list->font());
  const auto afterAddress = [&](int row) {
    const QRect cell = Cell(row, kColumnAddress);
    const int end =
        cell.left() + 2 +
        metrics.horizontalAdvance(QString::fromStdString(list->sites().CellText(row, kColumnAddress)));
    return QRect(end + 1, cell.top(), 14, cell.height());
  };
  EXPECT_FALSE(HasColour(image, afterAddress(0), kListText, 40));
  EXPECT_TRUE(HasColour(image, afterAddress(1), kListText, 40));
  EXPECT_TRUE(HasColour(image, afterAddress(2), kSelectedText, 4));
  // The address cell alone carries it.
  EXPECT_FALSE(
      HasColour(image, Cell(1, kColumnStatus).adjusted(metrics.horizontalAdvance("OK 12:00:00") + 4, 0, 0, 0),
                kListText, 40));
}

// The largest pixel size of the font whose character cell fits the height:
// the cell itself wherever the installed font has a size for it.
void ExpectCellHeight(const QFont& font, int cell) {
  EXPECT_LE(QFontMetrics(font).height(), cell) << font.toString().toStdString();
  QFont larger = font;
  larger.setPixelSize(font.pixelSize() + 1);
  EXPECT_GT(QFontMetrics(larger).height(), cell) << font.toString().toStdString();
}

TEST(ListFonts, FontHeightsAreCellHeights) {
  CSiteListCtrl list;
  list.SetUp();
  EXPECT_EQ(list.font().family(), "Tahoma");
  ExpectCellHeight(list.font(), 12);
  auto* header = dynamic_cast<CSiteListHeader*>(list.header());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->font().family(), "Tahoma");
  ExpectCellHeight(header->font(), 15);
  for (int cell = 8; cell <= 40; ++cell) ExpectCellHeight(CellHeightFont("Tahoma", cell), cell);
}

// Each row is as tall as a line of the list's font gives, the same for every
// row, and the header as tall as a line of its own font: no text is cut at
// the top or the bottom, and nothing stretches them beyond it.
TEST(ListFonts, RowsAndHeaderAreAsTallAsTheirFontsGive) {
  CSiteListCtrl list;
  list.SetUp();
  list.resize(640, 200);
  for (const char* address : {"http://alpha.test/", "http://bravo.test/"})
    list.sites().AppendRow(address, "", {});
  list.show();
  const int line = QFontMetrics(list.font()).height();
  const int first = list.visualRect(list.model()->index(0, kColumnAddress)).height();
  EXPECT_GE(first, line);
  EXPECT_LT(first, 2 * line);
  EXPECT_EQ(list.visualRect(list.model()->index(1, kColumnStatus)).height(), first);
  const int headerLine = QFontMetrics(list.header()->font()).height();
  EXPECT_GE(list.header()->height(), headerLine);
  EXPECT_LT(list.header()->height(), 2 * headerLine);
}

// A header on a plain view of three columns, so that titles can be chosen.
class HeaderTest : public testing::Test {
 protected:
  void SetUp() override {
    model.setHorizontalHeaderLabels({"Web Address", "#", "Status"});
    view.setModel(&model);
    ApplyListDrawing(view);
    head = view.header();
    head->setMinimumSectionSize(1);
    head->setStretchLastSection(false);
    head->setSectionsMovable(true);
    head->resizeSection(0, 200);
    head->resizeSection(1, 40);
    head->resizeSection(2, 120);
    view.resize(500, 120);
    view.show();
  }

  QImage Render() const { return head->viewport()->grab().toImage(); }
  int Left(int logical) const { return head->sectionViewportPosition(logical); }
  int Right(int logical) const { return Left(logical) + head->sectionSize(logical); }

  QStandardItemModel model;
  QTreeView view;
  QHeaderView* head = nullptr;
};

TEST_F(HeaderTest, BandShowsTheFifteenGreyLevelsOfTheTile) {
  ASSERT_NE(dynamic_cast<CSiteListHeader*>(head), nullptr);
  const QImage image = Render();
  // Column 2's body, right of its (short) centred title.
  const int x = Right(2) - 6;
  for (int y = 0; y < 15; ++y) EXPECT_EQ(PixelAt(image, x, y), Grey(kTile[y])) << "row " << y;
}

TEST_F(HeaderTest, LeftEdgeFollowsTheColumnDisplayedFirst) {
  const QImage left(QStringLiteral(":/bitmaps/131.png"));
  ASSERT_FALSE(left.isNull());
  auto expectLeftEdge = [&](const QImage& image, int logical) {
    for (int y = 0; y < 15; ++y) {
      EXPECT_EQ(PixelAt(image, Left(logical), y), QColor(left.pixel(0, y)).toRgb())
          << logical << " row " << y;
      EXPECT_EQ(PixelAt(image, Left(logical) + 1, y), QColor(left.pixel(1, y)).toRgb())
          << logical << " row " << y;
    }
  };
  auto expectSeparator = [&](const QImage& image, int logical) {
    for (int y = 0; y < 15; ++y) {
      EXPECT_EQ(PixelAt(image, Left(logical) - 1, y), QColor(left.pixel(0, y)).toRgb())
          << logical << " row " << y;
      EXPECT_EQ(PixelAt(image, Left(logical), y), QColor(left.pixel(0, y)).toRgb())
          << logical << " row " << y;
      EXPECT_EQ(PixelAt(image, Left(logical) + 1, y), Grey(kTile[y])) << logical << " row " << y;
    }
  };
  expectLeftEdge(Render(), 0);
  expectSeparator(Render(), 2);

  head->moveSection(head->visualIndex(2), 0);  // drag "Status" to the front
  const QImage moved = Render();
  expectLeftEdge(moved, 2);
  expectSeparator(moved, 0);
}

TEST_F(HeaderTest, RightEdgeEndsTheLastColumn) {
  const QImage right(QStringLiteral(":/bitmaps/136.png"));
  const QImage image = Render();
  for (int y = 0; y < 15; ++y) {
    EXPECT_EQ(PixelAt(image, Right(2) - 2, y), QColor(right.pixel(0, y)).toRgb()) << y;
    EXPECT_EQ(PixelAt(image, Right(2) - 1, y), Grey(90)) << y;
    // Right of the columns the band goes on.
    EXPECT_EQ(PixelAt(image, Right(2) + 3, y), Grey(kTile[y])) << y;
  }
}

TEST_F(HeaderTest, TallHeaderShowsGreyBelowTheBand) {
  head->setFixedHeight(30);
  const QImage image = Render();
  ASSERT_EQ(image.height(), 30);
  for (int x : {0, Left(0) + 5, Right(2) - 6, image.width() - 1}) {
    for (int y = 16; y < 30; ++y) EXPECT_EQ(PixelAt(image, x, y), kListBackground) << x << "," << y;
  }
}

TEST_F(HeaderTest, LongTitleIsCutInsideItsColumnAndHoverChangesNothing) {
  model.setHorizontalHeaderLabels({"Web Address", "An exceedingly long column title & more", "Status"});
  const QImage image = Render();
  const QRect column(Left(1), 0, head->sectionSize(1), 15);
  EXPECT_TRUE(HasColour(image, column.adjusted(2, 0, -2, 0), kListText, 60)) << "the title is drawn";
  // Nothing of it reaches the next column: its band is the plain tile there.
  for (int y = 0; y < 15; ++y) EXPECT_EQ(PixelAt(image, Left(2) + 1, y), Grey(kTile[y])) << y;
  // Its start and an ellipsis are shown, not a middle part clipped at both
  // sides: the column looks exactly as it does under the cut title.
  const QFontMetrics metrics(CellHeightFont(QStringLiteral("Tahoma"), 15));
  const QString title = model.horizontalHeaderItem(1)->text();
  const QString cut = metrics.elidedText(title, Qt::ElideRight, column.width());
  ASSERT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
  model.horizontalHeaderItem(1)->setText(cut);
  EXPECT_EQ(Render().copy(column), image.copy(column));
  model.horizontalHeaderItem(1)->setText(title);

  // A section under the mouse, a pressed one and a sort indicator look the
  // same as the section at rest.
  head->setSectionsClickable(true);
  const QPoint onTitle(Left(1) + 10, 7);
  QTest::mouseMove(head->viewport(), onTitle);
  // The hover the window system would send as the mouse comes in.
  QHoverEvent hover(QEvent::HoverEnter, onTitle, head->viewport()->mapToGlobal(onTitle), QPointF(-1, -1));
  QCoreApplication::sendEvent(head->viewport(), &hover);
  QCoreApplication::processEvents();
  ASSERT_EQ(head->logicalIndexAt(onTitle), 1);
  EXPECT_EQ(Render(), image) << "hovered";
  QTest::mousePress(head->viewport(), Qt::LeftButton, {}, onTitle);
  QCoreApplication::processEvents();
  EXPECT_EQ(Render(), image) << "pressed";
  QTest::mouseRelease(head->viewport(), Qt::LeftButton, {}, onTitle);
  head->setSortIndicatorShown(true);
  head->setSortIndicator(2, Qt::AscendingOrder);
  EXPECT_EQ(Render(), image) << "sort indicator";
}

// The window's and the tray's picture, at the sizes desktops ask for, on a
// plain screen and on one scaled to twice the pixels: always drawn from a
// picture of at least the pixels asked for, never one blown up.
TEST(ProgramIcon, EverySizeIsDrawnSharpAtEveryScale) {
  for (const QIcon& icon : {TrayImage(kIdTrayIcon), TrayImage(128)}) {
    for (const qreal scale : {1.0, 2.0, qApp->devicePixelRatio()}) {
      for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(scale));
        const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);
        EXPECT_EQ(pixmap.size(), QSize(size, size) * scale);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(size, size));
      }
    }
  }
}

TEST(ClientEdgeButton, FaceSitsInsideASunkenEdge) {
  CClientEdgeButton button(QStringLiteral("New"));
  button.resize(75, 23);
  const QImage image = button.grab().toImage();
  const QPalette& colours = button.palette();
  // Dark and light outside, shadow and midlight inside, as a sunken edge is.
  EXPECT_EQ(PixelAt(image, 0, 0), Rgb(colours.color(QPalette::Dark)));
  EXPECT_EQ(PixelAt(image, 74, 22), Rgb(colours.color(QPalette::Light)));
  EXPECT_EQ(PixelAt(image, 1, 1), Rgb(colours.color(QPalette::Shadow)));
  EXPECT_EQ(PixelAt(image, 73, 21), Rgb(colours.color(QPalette::Midlight)));
  // The text is still drawn on the face.
  EXPECT_TRUE(HasColour(image, QRect(20, 4, 35, 15), colours.color(QPalette::ButtonText), 60));
}

}  // namespace
}  // namespace rs
