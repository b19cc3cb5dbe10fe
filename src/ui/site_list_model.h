#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <deque>
#include <mutex>
#include <string>

#include "engine/site_list.h"

namespace rs {

// The site list as the list view shows it: an adapter over the core's
// SiteList, whose cells it reads as they are painted. The list's notices may
// come from any thread and never wait for the UI thread: rows inserted or
// removed reach the view in their order (at once when they come from the UI
// thread itself), and changed cells from other threads are gathered and
// shown at most once a frame, so a pass writing thousands of statuses costs
// the UI thread a repaint per frame, not one per status.
class SiteListModel final : public QAbstractTableModel, public SiteListObserver {
  Q_OBJECT

 public:
  // How long changed cells from other threads are gathered before the view
  // is told: one frame.
  static constexpr int kFrameMs = 16;

  // Data of the address cells: whether the row has filters (a bool), for
  // the mark drawn after the address.
  static constexpr int kHasFiltersRole = Qt::UserRole + 1;

  explicit SiteListModel(SiteList& sites, QObject* parent = nullptr);
  ~SiteListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  SiteList& sites() const { return m_sites; }
  // The rows the view knows of.
  int Count() const { return m_shownRows; }
  bool Has(int row) const { return row >= 0 && row < Count(); }
  // The cell's bytes; empty for a row or column that does not exist.
  std::string Cell(int row, int column) const { return m_sites.CellText(row, column); }

  // The text shown for a cell's bytes: UTF-8 where they are valid UTF-8,
  // otherwise one character per byte (the bytes themselves stay as they are).
  static QString DisplayText(const std::string& bytes);

  // SiteListObserver, any thread.
  void RowsInserted(int first, int count) override;
  void RowsRemoved(int first, int count) override;
  void CellsChanged(int first, int last, int column) override;

 private:
  struct RowChange {
    bool inserted = false;
    int first = 0;
    int count = 0;
  };

  bool OnUiThread() const;
  // The status cell's tip: each thing the row has to say about its last
  // check, a line each; empty for none.
  QString StatusTip(int row) const;
  void QueueRowChange(const RowChange& change);
  // UI thread: the row changes that came so far, in order.
  void DeliverRowChanges();
  // UI thread: the gathered cells, once the frame is over.
  void ScheduleCellFlush();
  void FlushCells();
  void EmitChanged(int first, int last, int firstColumn, int lastColumn);

  SiteList& m_sites;
  int m_shownRows = 0;

  std::mutex m_noticeMutex;
  std::deque<RowChange> m_rowChanges;
  bool m_rowDeliveryPosted = false;
  bool m_cellsDirty = false;
  bool m_cellFlushPosted = false;
  int m_dirtyFirst = 0;
  int m_dirtyLast = 0;

  QTimer m_frameTimer;
  QElapsedTimer m_sinceFlush;
};

}  // namespace rs
