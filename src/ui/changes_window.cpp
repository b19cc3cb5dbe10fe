#include "ui/changes_window.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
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
  setWindowTitle(QStringLiteral("Changes"));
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
    Fill(*pages);
  } else {
    m_header->setText(Utf8(address));
    m_lines->addItem(QStringLiteral(
        "No texts are kept for this change: the page changed before this version kept page texts, or the "
        "cache was cleared."));
  }
  resize(760, 520);
}

void ChangesWindow::Fill(const KeptPages& pages) {
  m_header->setText(Utf8(pages.address) + QStringLiteral("\nEarlier read: ") +
                    Utf8(ReadTimeText(pages.base.readSeconds)) + QStringLiteral("    Later read: ") +
                    Utf8(ReadTimeText(pages.changed->readSeconds)));
  const LineDiff diff = DiffLines(pages.base.text, pages.changed->text);
  const QColor foldColour = palette().color(QPalette::PlaceholderText);
  const auto addFold = [&](std::size_t count) {
    if (count == 0) return;
    auto* item = new QListWidgetItem(FoldText(count), m_lines);
    item->setForeground(foldColour);
    item->setData(Qt::UserRole, QStringLiteral("fold"));
  };
  for (std::size_t i = 0; i < diff.hunks.size(); ++i) {
    addFold(FoldedLinesBefore(diff, i));
    for (const DiffLine& line : diff.hunks[i].lines) {
      const char mark = line.kind == DiffLineKind::Same      ? ' '
                        : line.kind == DiffLineKind::Removed ? '-'
                                                             : '+';
      auto* item = new QListWidgetItem(QChar::fromLatin1(mark) + QLatin1Char(' ') + Utf8(line.text), m_lines);
      if (line.kind == DiffLineKind::Removed) item->setBackground(RemovedColour());
      if (line.kind == DiffLineKind::Added) item->setBackground(AddedColour());
    }
  }
  addFold(FoldedLinesBefore(diff, diff.hunks.size()));
  if (diff.hunks.empty()) m_lines->addItem(QStringLiteral("The two texts are the same."));
}

ChangesWindow* ShowChangesWindow(PageTextStore& store, const std::string& address,
                                 std::function<void(const std::string&)> openInBrowser, QWidget* parent) {
  auto* window = new ChangesWindow(address, store.Read(address), std::move(openInBrowser), parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace rs
