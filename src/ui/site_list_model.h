#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/site_table.h"

namespace rs {

// The rows of the site list as the list view shows them: per row the
// address as its bytes, the number and status texts and the fingerprint
// record, and nothing else. An index from address to rows, kept current on
// every append, edit and delete, lets a status change find its rows without
// walking the list. UI thread only, except for SharedCount() and
// SharedRead(): every change of the rows takes the lock that those two take.
class SiteListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit SiteListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  int Count() const { return static_cast<int>(m_rows.size()); }
  bool Has(int row) const { return row >= 0 && row < Count(); }
  // The cell's bytes; empty for a row or column that does not exist.
  std::string Cell(int row, int column) const;
  bool SetCell(int row, int column, std::string text);
  // Address, status and record of one row; no record when it does not exist.
  SiteRow Read(int row) const;
  // Count() and Read() for other threads.
  int SharedCount() const;
  SiteRow SharedRead(int row) const;
  // Appends a row with a new record; answers its index.
  int Append(std::string address, std::string status, const SiteFingerprint& fingerprint);
  bool Remove(int row);
  // The rows that carry exactly this address, in table order.
  std::vector<int> RowsOf(const std::string& address) const;

  // The text shown for a cell's bytes: UTF-8 where they are valid UTF-8,
  // otherwise one character per byte (the bytes themselves stay as they are).
  static QString DisplayText(const std::string& bytes);

 private:
  struct Row {
    // Rows are only ever appended, so ids grow in table order and a row's
    // index is found from its id by a binary search.
    uint64_t id = 0;
    std::string address;
    std::string number;
    std::string status;
    FingerprintRef fingerprint;
  };

  static size_t Hash(const std::string& address);
  int IndexOfId(uint64_t id) const;
  void Unindex(const Row& row);
  std::string* Field(Row& row, int column);
  const std::string* Field(const Row& row, int column) const;

  // Held by every change of m_rows and by the shared reads; the UI thread's
  // own reads go without it, since it is the only writer.
  mutable std::mutex m_rowsLock;
  std::vector<Row> m_rows;
  // Address hash to the ids of the rows carrying it; a hash shared by
  // different addresses is sorted out by comparing the addresses.
  std::unordered_multimap<size_t, uint64_t> m_index;
  uint64_t m_nextId = 1;
};

}  // namespace rs
