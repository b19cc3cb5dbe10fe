#pragma once

#include <string>

#include "engine/memory_site_table.h"

namespace rs::test {

// A site table that hands every operation to an in-memory table, so that a
// test can override one operation to act at the moment it is called.
class ForwardingSiteTable : public SiteTable {
 public:
  MemorySiteTable inner;

  int RowCount() override { return inner.RowCount(); }
  SiteRow ReadRow(int row) override { return inner.ReadRow(row); }
  bool SetStatus(int row, const std::string& address, const std::string& status) override {
    return inner.SetStatus(row, address, status);
  }
  int AppendRow(const std::string& address, const std::string& status,
                const SiteFingerprint& fingerprint) override {
    return inner.AppendRow(address, status, fingerprint);
  }
  bool DeleteRow(int row) override { return inner.DeleteRow(row); }
  std::string CellText(int row, int column) override { return inner.CellText(row, column); }
  bool SetCellText(int row, int column, const std::string& text) override {
    return inner.SetCellText(row, column, text);
  }
};

}  // namespace rs::test
