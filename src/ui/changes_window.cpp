/*
 * Builds a dialog that shows two kept reads of a page as a coloured line diff. The constructor
 * lays out the widgets and, when both reads exist, StartComparing() has a pool thread turn them
 * into rows. The rows come back through a queued call to TakeRows(), AddBatch() moves them into
 * the list in slices, and Finish() announces the end. The worker touches no widget: it shares the
 * abandoned flag with the window and hands over rows that are read-only from then on.
 */
#include "ui/changes_window.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "pagetext/changes_report.h"
#include "pagetext/line_diff.h"

namespace rs {
namespace {

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FoldText(std::size_t count) {
  return count == 1 ? QStringLiteral("\u22EF 1 unchanged line \u22EF")
                    : QStringLiteral("\u22EF %1 unchanged lines \u22EF").arg(static_cast<qulonglong>(count));
}

// Lines added to the list per turn of the event loop.
constexpr std::size_t kRowsPerBatch = 2000;

using Row = ChangesWindow::Row;

// The rows of the change, or none once `abandoned` is set.
std::vector<Row> DiffRows(const KeptPages& pages, const std::atomic<bool>& abandoned) {
  std::vector<Row> rows;
  // Equal texts would give a diff with nothing to show, so one notice row stands in for it.
  // pages.changed must be set here; the constructor checks that before it starts a comparison.
  if (pages.base.text == pages.changed->text) {
    rows.push_back({Row::Kind::Notice, QString::fromUtf8(kMarkupOnlyChange)});
    return rows;
  }
  const LineDiff diff = DiffLines(pages.base.text, pages.changed->text);
  // DiffLines() is not given the flag, so a window closed while it runs is noticed only here.
  if (abandoned) return {};
  const auto addFold = [&](std::size_t count) {
    if (count > 0) rows.push_back({Row::Kind::Fold, FoldText(count)});
  };
  // Each hunk is preceded by the count of unchanged lines skipped before it. When the flag ends
  // this loop early the rows are incomplete, and StartComparing() drops them on its own check.
  for (std::size_t i = 0; i < diff.hunks.size() && !abandoned; ++i) {
    addFold(FoldedLinesBefore(diff, i));
    for (const DiffLine& line : diff.hunks[i].lines) {
      const char mark = line.kind == DiffLineKind::Same      ? ' '
                        : line.kind == DiffLineKind::Removed ? '-'
                                                             : '+';
      const Row::Kind kind = line.kind == DiffLineKind::Same      ? Row::Kind::Same
                             : line.kind == DiffLineKind::Removed ? Row::Kind::Removed
                                                                  : Row::Kind::Added;
      rows.push_back({kind, QChar::fromLatin1(mark) + QLatin1Char(' ') + Utf8(line.text)});
    }
  }
  // The index one past the last hunk asks for the unchanged run at the end of the text.
  addFold(FoldedLinesBefore(diff, diff.hunks.size()));
  return rows;
}

}  // namespace

QColor ChangesWindow::RemovedColour() {
  return QColor(0xff, 0xd7, 0xd7);
}

QColor ChangesWindow::AddedColour() {
  return QColor(0xd4, 0xf7, 0xd4);
}

ChangesWindow::ChangesWindow(const std::string& address, const std::optional<KeptPages>& pages,
                             std::function<void(const std::string&)> openInBrowser, QWidget* parent)
    : QDialog(parent), m_address(address) {
  setWindowTitle(QStringLiteral("Changes \u2013 ") + Utf8(address));
  auto* layout = new QVBoxLayout(this);
  m_header = new QLabel(this);
  m_header->setObjectName(QStringLiteral("changesHeader"));
  m_header->setTextFormat(Qt::PlainText);
  m_header->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(m_header);
  m_lines = new QListWidget(this);
  m_lines->setObjectName(QStringLiteral("changesLines"));
  m_lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  m_lines->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_lines->setUniformItemSizes(true);
  layout->addWidget(m_lines, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* open = buttons->addButton(QStringLiteral("Open in Browser"), QDialogButtonBox::ActionRole);
  open->setObjectName(QStringLiteral("openInBrowserButton"));
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("closeButton"));
  layout->addWidget(buttons);
  connect(open, &QPushButton::clicked, this, [this, openInBrowser = std::move(openInBrowser)] {
    if (openInBrowser) openInBrowser(m_address);
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  if (pages && pages->changed) {
    m_header->setText(Utf8(pages->address) + QStringLiteral("\nEarlier read: ") +
                      Utf8(ReadTimeText(pages->base.readSeconds)) + QStringLiteral("    Later read: ") +
                      Utf8(ReadTimeText(pages->changed->readSeconds)));
    m_lines->addItem(QStringLiteral("Comparing\u2026"));
    StartComparing(*pages);
  } else {
    m_header->setText(Utf8(address));
    m_lines->addItem(QStringLiteral(
        "No texts are kept for this change: the page changed before this version kept page texts, or the "
        "cache was cleared."));
    // There is nothing to wait for, so this is true before the constructor returns and compared()
    // is not emitted; a caller has to look at Compared() before it waits for the signal.
    m_compared = true;
  }
  resize(760, 520);
}

// The flag lives in a shared_ptr that the worker also holds, so the worker can still read it after
// the window's members are gone.
ChangesWindow::~ChangesWindow() {
  *m_abandoned = true;
}

void ChangesWindow::StartComparing(const KeptPages& pages) {
  // The worker holds its own copy of the texts and hands its rows to the
  // UI thread through the application object, where a window that has gone
  // meanwhile is seen as gone.
  QThreadPool::globalInstance()->start([pages = std::make_shared<const KeptPages>(pages),
                                        abandoned = m_abandoned, window = QPointer<ChangesWindow>(this)] {
    auto rows = std::make_shared<const std::vector<Row>>(DiffRows(*pages, *abandoned));
    if (*abandoned) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, rows = std::move(rows)] {
          if (window) window->TakeRows(rows);
        },
        Qt::QueuedConnection);
  });
}

void ChangesWindow::TakeRows(std::shared_ptr<const std::vector<Row>> rows) {
  m_rows = std::move(rows);
  m_nextRow = 0;
  // Removes the "Comparing…" item before the first batch goes in.
  m_lines->clear();
  AddBatch();
}

void ChangesWindow::AddBatch() {
  const QColor foldColour = palette().color(QPalette::PlaceholderText);
  // With 4500 rows the end is 2000, then 4000, then 4500, and the third call goes on to Finish().
  // No rows at all lead there on the first call.
  const std::size_t end = std::min(m_rows->size(), m_nextRow + kRowsPerBatch);
  for (; m_nextRow < end; ++m_nextRow) {
    const Row& row = (*m_rows)[m_nextRow];
    auto* item = new QListWidgetItem(row.text, m_lines);
    if (row.kind == Row::Kind::Removed) item->setBackground(RemovedColour());
    if (row.kind == Row::Kind::Added) item->setBackground(AddedColour());
    if (row.kind == Row::Kind::Fold) {
      item->setForeground(foldColour);
      item->setData(Qt::UserRole, QStringLiteral("fold"));
    }
  }
  if (m_nextRow < m_rows->size()) {
    // The rest after the events that came meanwhile; a closed window gets
    // no more.
    QTimer::singleShot(0, this, &ChangesWindow::AddBatch);
    return;
  }
  Finish();
}

void ChangesWindow::Finish() {
  // The list items hold their own text, so the rows can go. m_compared is set before the signal so
  // that a slot calling Compared() gets true.
  m_rows.reset();
  m_compared = true;
  emit compared();
}

ChangesWindow* ShowChangesWindow(PageTextStore& store, const std::string& address,
                                 std::function<void(const std::string&)> openInBrowser, QWidget* parent) {
  auto* window = new ChangesWindow(address, store.Read(address), std::move(openInBrowser), parent);
  // The returned pointer dangles once the window is closed, so a caller that keeps it needs a
  // QPointer or the destroyed() signal.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace rs
