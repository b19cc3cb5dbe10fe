#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/site_table.h"

namespace rs {

// What the site list tells whoever shows it. Each notice comes after the
// change it reports, on the thread that made the change, with no lock of
// the list held; it must not wait for another thread.
class SiteListObserver {
 public:
  virtual ~SiteListObserver() = default;
  virtual void RowsInserted(int first, int count) = 0;
  virtual void RowsRemoved(int first, int count) = 0;
  // One column's cells of the rows first..last changed.
  virtual void CellsChanged(int first, int last, int column) = 0;
};

// A row as loaded from the store or read for a save.
struct SiteListRow {
  std::string address;
  std::string status;
  SiteFingerprint fingerprint;
  SiteFilterTexts filters = {};
  std::string pinnedCertificate = {};
  friend bool operator==(const SiteListRow&, const SiteListRow&) = default;
};

// The program's one store of monitored sites: per row the address as its
// bytes, the number and status texts and the fingerprint record, with an
// index from address to rows. Every operation, the engine's and the
// window's, is atomic under one lock that is never held from one operation
// to the next, and none of them waits for another thread.
class SiteList final : public SiteTable {
 public:
  // The whole record of one row, as a delete takes it out and an undo puts
  // it back.
  struct Row {
    // Rows are only ever appended, so ids grow in table order and a row's
    // index is found from its id by a binary search.
    uint64_t id = 0;
    std::string address;
    std::string number;
    std::string status;
    std::string detail;
    FingerprintRef fingerprint;
    SiteFilterTexts filters;
    std::string filterNote;
    std::string pinnedCertificate;
  };
  // Rows a delete took out, each with the index it had, lowest first.
  using TakenRows = std::vector<std::pair<int, Row>>;

  SiteList() = default;
  SiteList(const SiteList&) = delete;
  SiteList& operator=(const SiteList&) = delete;

  // Engine side.
  int RowCount() override;
  SiteRow ReadRow(int row) override;
  bool SetStatus(int row, const std::string& expectedAddress, const std::string& status) override;
  bool SetDetail(int row, const std::string& expectedAddress, const std::string& detail) override;
  // The whole walk under one lock, over the address's rows from the index.
  int RewriteStatuses(const std::string& address, const StatusRule& rule) override;
  bool SetFilterNote(int row, const std::string& expectedAddress, const SiteFilterTexts& expectedFilters,
                     const std::string& note) override;

  // Window side.
  // Appends a row with a new fingerprint record; answers its index.
  int AppendRow(const std::string& address, const std::string& status, const SiteFingerprint& fingerprint,
                const std::string& number = {});
  // Appends the rows in one operation (the start-up load).
  void Load(const std::vector<SiteListRow>& rows);
  // Appends new rows with empty statuses and new fingerprint records, each
  // numbered as "New" numbers its row, in one operation (an import).
  void AppendNew(const std::vector<std::string>& addresses);
  bool DeleteRow(int row);
  // Removes the rows (indexes of one moment, in any order) and numbers the
  // rest 1, 2, ... in column 1, in one operation.
  void DeleteRows(std::vector<int> rows);
  // DeleteRows that answers the rows it took out.
  TakenRows TakeRows(std::vector<int> rows);
  // Puts taken rows back at their indexes (past the end: at the end) and
  // numbers every row again, in one operation.
  void PutBack(TakenRows&& rows);
  // Gives the row the address that `next` answers for its current one; any
  // other address than the current one empties the status and starts the
  // fingerprint record over. False when the row does not exist.
  bool EditAddress(int row, const std::function<std::string(const std::string& current)>& next);
  // The row's filters; empty ones for a row that does not exist.
  SiteFilterTexts Filters(int row) const;
  bool HasFilters(int row) const;
  // Gives the row other filters. Its page is then read another way, so the
  // row starts over as an address edit makes it: the status emptied, the
  // fingerprint record begun afresh, the note gone. The same filters leave
  // the row alone. False when the row does not exist.
  bool SetFilters(int row, const SiteFilterTexts& filters);
  // The fingerprint of the certificate the row trusts; empty for none (or
  // no such row).
  std::string PinnedCertificate(int row) const;
  // Trusts exactly that certificate for the row from its next read on;
  // empty trusts none. False when the row does not exist.
  bool SetPinnedCertificate(int row, const std::string& fingerprint);
  // Why the row's filters were set aside at its last read; empty when they
  // were used or the row has none.
  std::string FilterNote(int row) const;
  // Empties every status that is not quiet; answers how many. The
  // addresses of the rows cleared are added to `cleared` when given, from
  // the same operation.
  int ClearStatuses(std::vector<std::string>* cleared = nullptr);
  // Every row, each with its own address, status, fingerprint and filters, as they
  // stood at one moment.
  std::vector<SiteListRow> ReadAll() const;
  // Text of one cell (kColumnAddress, kColumnNumber, kColumnStatus); empty
  // when the row or column does not exist.
  std::string CellText(int row, int column) const;
  bool SetCellText(int row, int column, const std::string& text);
  // The detail the row's last check left; empty when the row does not exist.
  std::string Detail(int row) const;
  // The rows that carry exactly this address, in table order.
  std::vector<int> RowsOf(const std::string& address) const;

  // One observer at a time; null for none. Once this returns, the previous
  // observer gets no more notices.
  void SetObserver(SiteListObserver* observer);
  // Clears the observer if it is this one; once this returns, it gets no
  // more notices.
  void RemoveObserver(SiteListObserver* observer);

 private:
  // Notices of one operation, sent once its lock is released.
  struct Notices;

  bool Has(int row) const { return row >= 0 && static_cast<size_t>(row) < m_rows.size(); }
  static const std::string* Field(const Row& row, int column);
  static size_t Hash(const std::string& address);
  int IndexOfId(uint64_t id) const;
  std::vector<int> RowsOfLocked(const std::string& address) const;
  void Index(const Row& row);
  void Unindex(const Row& row);
  void AppendLocked(const std::string& address, const std::string& status, const SiteFingerprint& fingerprint,
                    const std::string& number, const SiteFilterTexts& filters = {});
  void Send(const Notices& notices);
  void RenumberLocked(Notices& notices);

  mutable std::mutex m_mutex;
  std::vector<Row> m_rows;
  // Address hash to the ids of the rows carrying it; a hash shared by
  // different addresses is sorted out by comparing the addresses.
  std::unordered_multimap<size_t, uint64_t> m_index;
  uint64_t m_nextId = 1;

  // Notices take it shared, so that two threads' notices never wait for
  // each other; SetObserver takes it alone.
  std::shared_mutex m_observerMutex;
  SiteListObserver* m_observer = nullptr;
};

}  // namespace rs
