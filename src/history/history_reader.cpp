/*
 * Reads check records from the history file over a read-only connection that is opened at the
 * first read and kept for later ones. ReadChecked locates and opens the file, looks for the
 * `checks` table, then selects by time and, if given, by address; m_mutex lets one caller at a
 * time use the connection. Read wraps it and turns a failure into an empty list.
 */
#include "history/history_reader.h"

namespace rs {

using history_detail::Found;

namespace {

// The text is fetched before its length, since that call may convert the value and change its
// size. NULL gives an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

// Closes the statement on every path.
struct Statement {
  ~Statement() { sqlite3_finalize(handle); }
  sqlite3_stmt* handle = nullptr;
};

}  // namespace

HistoryReader::HistoryReader(std::filesystem::path stateHome) : m_stateHome(std::move(stateHome)) {}

std::optional<std::vector<HistoryRecord>> HistoryReader::ReadChecked(const std::string& address,
                                                                     int64_t since, std::string& why) {
  std::lock_guard lock(m_mutex);
  std::vector<HistoryRecord> records;
  if (!m_database.db) {
    std::filesystem::path file;
    switch (history_detail::LocateFile(m_stateHome, false, file, why)) {
      // No file is an empty history, not an error; m_database stays closed, so the next call looks
      // again.
      case Found::Missing: return records;
      case Found::Unusable: return std::nullopt;
      case Found::File: break;
    }
    if (!history_detail::OpenForReading(file, m_database, why)) {
      // A failed open can still leave a handle. Closing and clearing it makes the next call try
      // afresh.
      sqlite3_close_v2(m_database.db);
      m_database.db = nullptr;
      return std::nullopt;
    }
  }
  sqlite3* db = m_database.db;
  // A file the log has only just made holds no table yet.
  Statement table;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'checks'", -1,
                         &table.handle, nullptr) != SQLITE_OK) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  const int found = sqlite3_step(table.handle);
  if (found == SQLITE_DONE) return records;
  if (found != SQLITE_ROW) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  Statement select;
  // Numbered parameters keep `since` at 1 in both queries; 2 exists only with an address. The
  // rowid orders records of the same second.
  const char* sql = address.empty()
                        ? "SELECT address, at, status, http, ms FROM checks WHERE at >= ?1 ORDER BY at, rowid"
                        : "SELECT address, at, status, http, ms FROM checks WHERE address = ?2 AND at >= ?1 "
                          "ORDER BY at, rowid";
  if (sqlite3_prepare_v2(db, sql, -1, &select.handle, nullptr) != SQLITE_OK) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  sqlite3_bind_int64(select.handle, 1, since);
  if (!address.empty())
    sqlite3_bind_text(select.handle, 2, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(select.handle)) == SQLITE_ROW) {
    // The query selects no detail, so the last field stays empty.
    records.push_back({ColumnText(select.handle, 0), sqlite3_column_int64(select.handle, 1),
                       ColumnText(select.handle, 2), sqlite3_column_int(select.handle, 3),
                       sqlite3_column_int(select.handle, 4), std::string()});
  }
  // An error midway discards the rows already read, so a partial list is never returned.
  if (stepped != SQLITE_DONE) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  return records;
}

std::vector<HistoryRecord> HistoryReader::Read(const std::string& address, int64_t since) {
  std::string why;
  return ReadChecked(address, since, why).value_or(std::vector<HistoryRecord>());
}

}  // namespace rs
