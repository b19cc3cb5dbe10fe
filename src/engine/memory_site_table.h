#pragma once

#include <mutex>
#include <vector>

#include "engine/site_table.h"

namespace rs {

// The core's own site table: a plain vector under one lock, so that every
// operation is atomic across threads, like the window's list.
class MemorySiteTable final : public SiteTable {
 public:
  int RowCount() override;
  SiteRow ReadRow(int row) override;
  bool SetStatus(int row, const std::string& expectedAddress, const std::string& status) override;
  // The whole walk under one lock.
  int RewriteStatuses(const std::string& address, const StatusRule& rule) override;
  int AppendRow(const std::string& address, const std::string& status,
                const SiteFingerprint& fingerprint) override;
  bool DeleteRow(int row) override;
  std::string CellText(int row, int column) override;
  bool SetCellText(int row, int column, const std::string& text) override;

 private:
  struct Row {
    std::string address;
    std::string number;
    std::string status;
    FingerprintRef fingerprint;
  };

  bool Valid(int row) const { return row >= 0 && static_cast<size_t>(row) < m_rows.size(); }
  static std::string* Cell(Row& row, int column);

  std::mutex m_mutex;
  std::vector<Row> m_rows;
  // The hash of each row's address, beside the rows, so that a status
  // transition's walk over a long table compares little more than these.
  std::vector<size_t> m_addressHashes;
};

}  // namespace rs
