/*
 * Keeps site rows in a vector and lets callers read, change, append and delete them by index, each
 * call holding the one mutex from start to end. A second vector holds the hash of each row's
 * address at the same index, so whatever adds, removes or readdresses a row changes both under the
 * same lock. RewriteStatuses walks the hashes and looks into a row only when its hash matches.
 */
#include "engine/memory_site_table.h"

#include <functional>

namespace rs {

int MemorySiteTable::RowCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_rows.size());
}

SiteRow MemorySiteTable::ReadRow(int row) {
  std::lock_guard lock(m_mutex);
  // The lock is dropped between calls, so an index can go stale; a bad one yields an empty record.
  if (!Valid(row)) return {};
  const Row& r = m_rows[static_cast<size_t>(row)];
  return {r.address, r.status, r.fingerprint};
}

bool MemorySiteTable::SetStatus(int row, const std::string& expectedAddress, const std::string& status) {
  std::lock_guard lock(m_mutex);
  if (!Valid(row)) return false;
  Row& r = m_rows[static_cast<size_t>(row)];
  // The row may have shifted or been edited since the caller read it; the comparison keeps a
  // status from landing on another site.
  if (r.address != expectedAddress) return false;
  r.status = status;
  return true;
}

// The rule runs with the mutex held, so it must not call back into this table: std::mutex is not
// recursive.
int MemorySiteTable::RewriteStatuses(const std::string& address, const StatusRule& rule) {
  std::lock_guard lock(m_mutex);
  const size_t hash = std::hash<std::string>{}(address);
  int written = 0;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_addressHashes[i] != hash) continue;
    Row& r = m_rows[i];
    // Equal hashes do not prove equal addresses.
    if (r.address != address) continue;
    std::optional<std::string> next = rule(r.status);
    if (!next) continue;
    r.status = std::move(*next);
    ++written;
  }
  return written;
}

int MemorySiteTable::AppendRow(const std::string& address, const std::string& status,
                               const SiteFingerprint& fingerprint) {
  std::lock_guard lock(m_mutex);
  m_rows.push_back({address, {}, status, std::make_shared<FingerprintCell>(fingerprint)});
  m_addressHashes.push_back(std::hash<std::string>{}(address));
  return static_cast<int>(m_rows.size()) - 1;
}

bool MemorySiteTable::DeleteRow(int row) {
  std::lock_guard lock(m_mutex);
  if (!Valid(row)) return false;
  m_rows.erase(m_rows.begin() + row);
  // Same position as the row, or the later hashes would belong to their neighbours.
  m_addressHashes.erase(m_addressHashes.begin() + row);
  return true;
}

std::string* MemorySiteTable::Cell(Row& row, int column) {
  switch (column) {
    case kColumnAddress: return &row.address;
    case kColumnNumber: return &row.number;
    case kColumnStatus: return &row.status;
    default: return nullptr;
  }
}

std::string MemorySiteTable::CellText(int row, int column) {
  std::lock_guard lock(m_mutex);
  if (!Valid(row)) return {};
  const std::string* cell = Cell(m_rows[static_cast<size_t>(row)], column);
  return cell ? *cell : std::string();
}

bool MemorySiteTable::SetCellText(int row, int column, const std::string& text) {
  std::lock_guard lock(m_mutex);
  if (!Valid(row)) return false;
  std::string* cell = Cell(m_rows[static_cast<size_t>(row)], column);
  if (!cell) return false;
  *cell = text;
  if (column == kColumnAddress) m_addressHashes[static_cast<size_t>(row)] = std::hash<std::string>{}(text);
  return true;
}

}  // namespace rs
