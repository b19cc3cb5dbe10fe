#include "history/history_reader.h"

#include <sys/stat.h>

#include <utility>

namespace rs {

using history_detail::Found;

namespace {

// The device and inode of a file; zeros when there is none.
std::pair<uint64_t, uint64_t> Identity(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {0, 0};
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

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

Found HistoryReader::OpenIfClosed(std::string& why) {
  // A file moved aside (damaged) is no longer the history: the one that
  // took its place is read instead.
  if (m_database.db && Identity(m_file) == m_opened) return Found::File;
  sqlite3_close_v2(m_database.db);
  m_database.db = nullptr;
  const Found found = history_detail::LocateFile(m_stateHome, false, m_file, why);
  if (found != Found::File) return found;
  m_opened = Identity(m_file);
  if (!history_detail::OpenForReading(m_file, m_database, why)) {
    sqlite3_close_v2(m_database.db);
    m_database.db = nullptr;
    return Found::Unusable;
  }
  return Found::File;
}

std::optional<std::vector<HistoryRecord>> HistoryReader::ReadChecked(const std::string& address,
                                                                     int64_t since, std::string& why) {
  std::lock_guard lock(m_mutex);
  std::vector<HistoryRecord> records;
  switch (OpenIfClosed(why)) {
    case Found::Missing: return records;
    case Found::Unusable: return std::nullopt;
    case Found::File: break;
  }
  sqlite3* db = m_database.db;
  // A file the log has only just made holds no table yet; one of the first
  // layout, not yet converted by a running copy, is read as it is.
  Statement table;
  if (sqlite3_prepare_v2(db, "SELECT type FROM sqlite_schema WHERE name = 'checks'", -1, &table.handle,
                         nullptr) != SQLITE_OK) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  const int found = sqlite3_step(table.handle);
  if (found == SQLITE_DONE) return records;
  if (found != SQLITE_ROW) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  const bool firstLayout = ColumnText(table.handle, 0) == "table";
  Statement select;
  // The records from the first of the hour holding `since` on; their
  // numbers follow the order they were appended in.
  const std::string sql =
      firstLayout ? std::string("SELECT address, at, status, http, ms, '' FROM checks WHERE at >= ?1") +
                        (address.empty() ? "" : " AND address = ?2") + " ORDER BY at, rowid"
                  : std::string(
                        "SELECT s.address, r.at, t.text, r.http, r.ms, d.text FROM records r "
                        "JOIN sites s ON s.id = r.site JOIN texts t ON t.id = r.status "
                        "JOIN texts d ON d.id = r.detail WHERE r.at >= ?1 AND r.id >= coalesce("
                        "(SELECT min(first) FROM hour_starts WHERE hour >= ?3), 0)") +
                        (address.empty() ? "" : " AND r.site = (SELECT id FROM sites WHERE address = ?2)") +
                        " ORDER BY r.at, r.id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select.handle, nullptr) != SQLITE_OK) {
    why = history_detail::ErrorText(db);
    return std::nullopt;
  }
  sqlite3_bind_int64(select.handle, 1, since);
  if (!address.empty())
    sqlite3_bind_text(select.handle, 2, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
  if (!firstLayout) sqlite3_bind_int64(select.handle, 3, HourOf(since));
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(select.handle)) == SQLITE_ROW) {
    records.push_back({ColumnText(select.handle, 0), sqlite3_column_int64(select.handle, 1),
                       ColumnText(select.handle, 2), sqlite3_column_int(select.handle, 3),
                       sqlite3_column_int(select.handle, 4), ColumnText(select.handle, 5)});
  }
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

std::vector<HourSummary> HistoryReader::ReadHours(const std::string& address, int64_t sinceHour,
                                                  int64_t beforeHour) {
  {
    std::lock_guard lock(m_mutex);
    std::string why;
    if (OpenIfClosed(why) != Found::File) return {};
    bool first = true;
    if (!history_detail::HasFirstLayout(m_database.db, first, why)) return {};
    if (!first) {
      std::vector<HourSummary> hours;
      Statement select;
      // The summaries are in hour order; an hour of every site is a few
      // rows, so that a month of them is read in one short pass.
      if (sqlite3_prepare_v2(
              m_database.db,
              "SELECT h.hour, t.text, h.checks, h.answered, h.total_ms, h.max_ms FROM hours h "
              "JOIN texts t ON t.id = h.status WHERE h.hour >= ?1 AND h.hour < ?2 "
              "AND h.site = (SELECT id FROM sites WHERE address = ?3) ORDER BY h.hour, h.status",
              -1, &select.handle, nullptr) != SQLITE_OK)
        return {};
      sqlite3_bind_int64(select.handle, 1, sinceHour);
      sqlite3_bind_int64(select.handle, 2, beforeHour);
      sqlite3_bind_text(select.handle, 3, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
      while (sqlite3_step(select.handle) == SQLITE_ROW) {
        hours.push_back({sqlite3_column_int64(select.handle, 0), ColumnText(select.handle, 1),
                         sqlite3_column_int(select.handle, 2), sqlite3_column_int(select.handle, 3),
                         sqlite3_column_int64(select.handle, 4), sqlite3_column_int(select.handle, 5)});
      }
      return hours;
    }
  }
  // Not converted yet: from the records themselves.
  return HistorySource::ReadHours(address, sinceHour, beforeHour);
}

}  // namespace rs
