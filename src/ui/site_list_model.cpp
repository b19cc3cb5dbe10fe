/*
 * Adapts a SiteList to Qt's table model, reading cell bytes from the list on demand while keeping
 * its own row count for the view. Row notices go through one queue, which the UI thread empties in
 * order, adjusting that count between the begin and end calls. Cell notices from the UI thread are
 * emitted directly; those from other threads are merged into one dirty range that a single-shot
 * timer flushes. One mutex guards the queue, the range and the posted flags, and it is released
 * before the view is told anything.
 */
#include "ui/site_list_model.h"

#include <QByteArray>
#include <QStringList>
#include <QThread>
#include <algorithm>

namespace rs {

namespace {

constexpr int kColumnCount = 3;

// Indexed by the model's column number, which is not the display order: the view shows "#" first.
const char* const kTitles[kColumnCount] = {"Web Address", "#", "Status"};

}  // namespace

SiteListModel::SiteListModel(SiteList& sites, QObject* parent) : QAbstractTableModel(parent), m_sites(sites) {
  m_frameTimer.setSingleShot(true);
  connect(&m_frameTimer, &QTimer::timeout, this, &SiteListModel::FlushCells);
  // Started here so that ScheduleCellFlush() has a valid elapsed time before the first flush.
  m_sinceFlush.start();
  // The count and the notices from here on fit together: a row change
  // between the two would be counted twice, and the UI thread is the one
  // that inserts and removes rows.
  m_sites.SetObserver(this);
  m_shownRows = m_sites.RowCount();
}

SiteListModel::~SiteListModel() {
  m_sites.RemoveObserver(this);
}

bool SiteListModel::OnUiThread() const {
  return QThread::currentThread() == thread();
}

// A valid parent is a cell, and cells have no children in a flat table. The count is the one
// announced to the view, not the list's current one, which may already differ while row changes
// wait in the queue.
int SiteListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

int SiteListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// The round trip tells a stored U+FFFD from a failed decode. The bytes EF BF BD encode back to
// themselves and stay UTF-8; a lone E9 decodes to U+FFFD, encodes back as EF BF BD, differs, and
// is shown as the Latin-1 "é".
QString SiteListModel::DisplayText(const std::string& bytes) {
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Bytes that are not UTF-8 decode with replacement characters, which would
  // hide what is stored: each byte is then shown as the character of its value.
  if (text.contains(QChar::ReplacementCharacter) && text.toUtf8() != QByteArray::fromStdString(bytes))
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !Has(index.row()) || index.column() < 0 || index.column() >= kColumnCount)
    return {};
  if (role == Qt::ToolTipRole) {
    if (index.column() != kColumnStatus) return {};
    const QString tip = StatusTip(index.row());
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  if (role == kHasFiltersRole) return index.column() == kColumnAddress && m_sites.HasFilters(index.row());
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  return DisplayText(Cell(index.row(), index.column()));
}

QString SiteListModel::StatusTip(int row) const {
  QStringList lines;
  // Why the last check ended as it did, where the check had something to say.
  if (const std::string detail = m_sites.Detail(row); !detail.empty()) lines << DisplayText(detail);
  if (const std::string note = m_sites.FilterNote(row); !note.empty()) lines << DisplayText(note);
  return lines.join(QLatin1Char('\n'));
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kTitles[section]);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

// Every cell is marked editable here; keeping edits to the address column is left to the view.
Qt::ItemFlags SiteListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

void SiteListModel::RowsInserted(int first, int count) {
  QueueRowChange({true, first, count});
}

void SiteListModel::RowsRemoved(int first, int count) {
  QueueRowChange({false, first, count});
}

// Changes from the UI thread are queued too, behind any still waiting from other threads, so the
// view sees them in the order they were queued. Other threads post one delivery for a whole batch:
// while the flag is set, a further change only joins the queue.
void SiteListModel::QueueRowChange(const RowChange& change) {
  const bool here = OnUiThread();
  {
    std::lock_guard lock(m_noticeMutex);
    m_rowChanges.push_back(change);
    if (!here) {
      if (m_rowDeliveryPosted) return;
      m_rowDeliveryPosted = true;
    }
  }
  // Runs after the lock's scope has ended, because DeliverRowChanges() takes the same
  // non-recursive mutex.
  if (here) {
    DeliverRowChanges();
  } else {
    QMetaObject::invokeMethod(this, &SiteListModel::DeliverRowChanges, Qt::QueuedConnection);
  }
}

void SiteListModel::DeliverRowChanges() {
  for (;;) {
    // One change is taken per lock, and the view is told with the mutex free, so its slots may
    // cause new notices and other threads are not held up. The posted flag is cleared under the
    // same lock that finds the queue empty, so a change queued later posts a new delivery.
    RowChange change;
    {
      std::lock_guard lock(m_noticeMutex);
      if (m_rowChanges.empty()) {
        m_rowDeliveryPosted = false;
        return;
      }
      change = m_rowChanges.front();
      m_rowChanges.pop_front();
    }
    // The list has changed already; the view learns of it now, and reads
    // the rows afresh.
    if (change.inserted) {
      const int first = std::clamp(change.first, 0, m_shownRows);
      beginInsertRows({}, first, first + change.count - 1);
      m_shownRows += change.count;
      endInsertRows();
    } else {
      const int first = std::clamp(change.first, 0, m_shownRows);
      // Never removes more than the view knows of: with 5 rows shown, a removal of 4 from row 3
      // becomes rows 3 to 4.
      const int count = std::min(change.count, m_shownRows - first);
      if (count <= 0) continue;
      beginRemoveRows({}, first, first + count - 1);
      m_shownRows -= count;
      endRemoveRows();
    }
  }
}

void SiteListModel::CellsChanged(int first, int last, int column) {
  if (OnUiThread()) {
    // The UI thread's own edits are shown at once.
    EmitChanged(first, last, column, column);
    return;
  }
  {
    std::lock_guard lock(m_noticeMutex);
    // The range grows to cover both notices: rows 3 to 5 and then 10 to 12 give 3 to 12. The
    // column is not kept, so the flush reports all columns.
    if (m_cellsDirty) {
      m_dirtyFirst = std::min(m_dirtyFirst, first);
      m_dirtyLast = std::max(m_dirtyLast, last);
    } else {
      m_cellsDirty = true;
      m_dirtyFirst = first;
      m_dirtyLast = last;
    }
    if (m_cellFlushPosted) return;
    m_cellFlushPosted = true;
  }
  QMetaObject::invokeMethod(this, &SiteListModel::ScheduleCellFlush, Qt::QueuedConnection);
}

void SiteListModel::ScheduleCellFlush() {
  if (m_frameTimer.isActive()) return;
  const qint64 since = m_sinceFlush.elapsed();
  // Waits out the rest of the frame: 5 ms after the last flush the timer gets 11 ms, and after 40
  // ms it gets 0 and fires on the next pass of the event loop.
  m_frameTimer.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void SiteListModel::FlushCells() {
  int first = 0;
  int last = 0;
  {
    std::lock_guard lock(m_noticeMutex);
    // Cleared together with the range before emitting, so a cell changed during the repaint posts
    // a flush of its own.
    m_cellFlushPosted = false;
    if (!m_cellsDirty) return;
    m_cellsDirty = false;
    first = m_dirtyFirst;
    last = m_dirtyLast;
  }
  m_sinceFlush.restart();
  EmitChanged(first, last, 0, kColumnCount - 1);
}

void SiteListModel::EmitChanged(int first, int last, int firstColumn, int lastColumn) {
  first = std::max(first, 0);
  // Rows not yet announced to the view are cut off, as an index for them would be invalid; with no
  // rows shown, last is -1 and nothing is emitted.
  last = std::min(last, m_shownRows - 1);
  if (first > last) return;
  emit dataChanged(index(first, firstColumn), index(last, lastColumn), {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace rs
