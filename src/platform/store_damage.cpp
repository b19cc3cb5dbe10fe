/*
 * Sorts SQLite's answers into sound, damaged or failed, and renames a database file out of the
 * way. CheckFile runs the integrity check first and then probes each table, stopping at the first
 * bad answer; IsDamage decides which error codes condemn the file. MoveAside works on paths alone
 * and needs no connection.
 */
#include "platform/store_damage.h"

#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace rs::store_detail {

namespace {

// For each table of ours: a query that finds it, and a statement that reads
// every column it must have.
struct SchemaProbe {
  const char* find;
  const char* read;
};
// LIMIT 0 returns no rows, yet SQLite must still resolve each column name, so a missing column
// fails the statement.
constexpr SchemaProbe kSchemaProbes[] = {
    {"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'reg_key'",
     "SELECT path FROM reg_key LIMIT 0"},
    {"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'reg_value'",
     "SELECT key, name, kind, data FROM reg_value LIMIT 0"},
};

// Reads the connection's latest error code, so call it before another call on db replaces that
// code.
FileHealth Failure(sqlite3* db) {
  return IsDamage(sqlite3_errcode(db)) ? FileHealth::Damaged : FileHealth::Failed;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

bool IsDamage(int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff gives 11, SQLITE_CORRUPT.
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

FileCheck CheckFile(sqlite3* db) {
  sqlite3_stmt* quickCheck = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &quickCheck, nullptr);
  if (rc != SQLITE_OK) return {Failure(db)};
  rc = sqlite3_step(quickCheck);
  const unsigned char* answer = rc == SQLITE_ROW ? sqlite3_column_text(quickCheck, 0) : nullptr;
  // Compared before the finalize, which frees the text.
  const bool healthy = answer != nullptr && std::string_view(reinterpret_cast<const char*>(answer)) == "ok";
  sqlite3_finalize(quickCheck);
  if (!healthy) return {rc == SQLITE_ROW ? FileHealth::Damaged : Failure(db)};
  int tables = 0;
  // Tables of another shape make the file no store of ours; found before
  // anything is written, so that such a file too is moved aside unchanged.
  for (const SchemaProbe& probe : kSchemaProbes) {
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(db, probe.find, -1, &statement, nullptr);
    const bool found = rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    if (rc != SQLITE_OK) return {Failure(db)};
    if (!found) continue;
    if (sqlite3_exec(db, probe.read, nullptr, nullptr, nullptr) != SQLITE_OK) {
      // A missing column gives plain SQLITE_ERROR, which IsDamage does not count, so it is caught
      // here.
      return {(sqlite3_errcode(db) & 0xff) == SQLITE_ERROR ? FileHealth::Damaged : Failure(db)};
    }
    ++tables;
  }
  // With one table of the two, 1 == 2 is false: sound, but tables still need creating.
  return {FileHealth::Sound, tables == static_cast<int>(std::size(kSchemaProbes))};
}

std::filesystem::path MoveAside(const std::filesystem::path& file, std::string* error) {
  const std::string base = file.string() + ".damaged-" + TimeStamp();
  std::filesystem::path target = base;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as taken; rename would
  // replace it.
  for (int n = 2; std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found;
       ++n) {
    target = base + "-" + std::to_string(n);
  }
  std::filesystem::rename(file, target, ec);
  if (ec) {
    if (error != nullptr) *error = ec.message();
    return {};
  }
  // SQLite finds the log by the database's name plus suffix, so both take the new name.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = file.string() + suffix;
    if (std::filesystem::exists(companion, ec)) {
      std::filesystem::rename(companion, target.string() + suffix, ec);
    }
  }
  return target;
}

}  // namespace rs::store_detail
