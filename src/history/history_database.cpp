#include "history/history_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/store_damage.h"
#include "platform/user_folders.h"

namespace rs::history_detail {
namespace {


// Sites and texts are stored once each and records name them by number, so
// that a record costs a few bytes. Records are appended in time order with
// no index by site: each transaction then writes the last pages of one
// table, not a page of an index per record. Per site, the window reads the
// hourly summaries, written once an hour in hour order, and the raw records
// of its last hours, found from the first record of each hour. The view
// `checks` shows every record with its five fields of old and its detail.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS sites(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS texts(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY, site INTEGER NOT NULL, at INTEGER NOT NULL, "
    "status INTEGER NOT NULL, http INTEGER NOT NULL, ms INTEGER NOT NULL, detail INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS hour_starts(hour INTEGER PRIMARY KEY, first INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS hours(hour INTEGER NOT NULL, site INTEGER NOT NULL, status INTEGER NOT NULL, "
    "checks INTEGER NOT NULL, answered INTEGER NOT NULL, total_ms INTEGER NOT NULL, max_ms INTEGER NOT NULL, "
    "PRIMARY KEY(hour, site, status)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO texts(text) VALUES(''); INSERT OR IGNORE INTO texts(text) VALUES('OK');";
constexpr const char* kView =
    "CREATE VIEW IF NOT EXISTS checks(address, at, status, http, ms, detail) AS "
    "SELECT s.address, r.at, t.text, r.http, r.ms, d.text FROM records r JOIN sites s ON s.id = r.site "
    "JOIN texts t ON t.id = r.status JOIN texts d ON d.id = r.detail;";

// For each name of ours: what reads every column it must have.
struct Shape {
  const char* name;
  const char* read;
};
constexpr Shape kShapes[] = {
    {"sites", "SELECT id, address FROM sites LIMIT 0"},
    {"texts", "SELECT id, text FROM texts LIMIT 0"},
    {"records", "SELECT id, site, at, status, http, ms, detail FROM records LIMIT 0"},
    {"hour_starts", "SELECT hour, first FROM hour_starts LIMIT 0"},
    {"hours", "SELECT hour, site, status, checks, answered, total_ms, max_ms FROM hours LIMIT 0"},
    {"checks", "SELECT address, at, status, http, ms FROM checks LIMIT 0"},
};

// Tables of our names but another shape make the file no history of ours;
// found before anything is written, so that such a file is moved aside as
// it was. Answers false with `why` when the file could not be read.
bool HasOurShape(sqlite3* db, bool& ours, std::string& why) {
  ours = true;
  for (const Shape& shape : kShapes) {
    sqlite3_stmt* find = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = ?", -1, &find, nullptr) !=
        SQLITE_OK) {
      why = ErrorText(db);
      return false;
    }
    sqlite3_bind_text(find, 1, shape.name, -1, SQLITE_STATIC);
    const int found = sqlite3_step(find);
    sqlite3_finalize(find);
    if (found == SQLITE_DONE) continue;
    if (found != SQLITE_ROW) {
      why = ErrorText(db);
      return false;
    }
    if (sqlite3_exec(db, shape.read, nullptr, nullptr, nullptr) != SQLITE_OK) {
      if ((sqlite3_errcode(db) & 0xff) != SQLITE_ERROR) {
        why = ErrorText(db);
        return false;
      }
      why = std::string("its table ") + shape.name + " is not one of the history's";
      ours = false;
      return true;
    }
  }
  return true;
}

// The records of a file of the first layout, into the tables above, in the
// order they were read in: by time, then as appended.
constexpr const char* kConversion =
    "INSERT INTO sites(address) SELECT address FROM checks GROUP BY address ORDER BY min(rowid);"
    "INSERT OR IGNORE INTO texts(text) SELECT status FROM checks;"
    "INSERT INTO records(site, at, status, http, ms, detail) "
    "SELECT s.id, c.at, t.id, c.http, c.ms, (SELECT id FROM texts WHERE text = '') FROM checks c "
    "JOIN sites s ON s.address = c.address JOIN texts t ON t.text = c.status ORDER BY c.at, c.rowid;"
    "INSERT OR IGNORE INTO hour_starts(hour, first) "
    "SELECT CASE WHEN at >= 0 THEN at / 3600 ELSE (at - 3599) / 3600 END, min(id) FROM records GROUP BY 1;"
    "DROP TABLE checks;";

std::string SystemText(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): glibc's texts are static
}

// Group and others lose every right to an existing file of ours; by path,
// since closing a descriptor of it would drop the locks another connection
// of this process holds on it.
bool NarrowIfOurs(const std::filesystem::path& path, bool mustExist, std::string& why) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && !mustExist) return true;
    why = path.string() + ": " + SystemText(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    why = path.string() + " is not a file of this user";
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
    why = path.string() + ": " + SystemText(errno);
    return false;
  }
  return true;
}

bool Open(const std::filesystem::path& file, int flags, Database& out, std::string& why,
          int waitMs = kBusyTimeoutMs) {
  // NOFOLLOW refuses a link anywhere in the path, which LocateFile has
  // resolved already: one planted since is refused. Each connection is used
  // by one thread at a time (the log's, or the reader's under its lock), so
  // SQLite's own locking of every call is left out.
  if (sqlite3_open_v2(file.c_str(), &out.db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    why = out.db ? ErrorText(out.db) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(out.db, waitMs);
  return true;
}

}  // namespace

std::string ErrorText(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  if (const int error = sqlite3_system_errno(db); error != 0) text += " (" + SystemText(error) + ")";
  return text;
}

Found LocateFile(const std::filesystem::path& stateHome, bool make, std::filesystem::path& file,
                 std::string& why) {
  if (stateHome.empty()) {
    why = "no home folder was found for it";
    return Found::Unusable;
  }
  if (make && !MakeUserFolders(stateHome)) {
    why = "the folder " + stateHome.string() + " cannot be made (" + SystemText(errno) + ")";
    return Found::Unusable;
  }
  // The state folder itself is the user's choice and may well be a link.
  char* real = ::realpath(stateHome.c_str(), nullptr);
  if (real == nullptr) {
    if (errno == ENOENT && !make) return Found::Missing;
    why = stateHome.string() + ": " + SystemText(errno);
    return Found::Unusable;
  }
  const std::filesystem::path home(real);
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
  const int homeFd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeFd < 0) {
    why = home.string() + ": " + SystemText(errno);
    return Found::Unusable;
  }
  errno = 0;
  const int folder = OpenPrivateFolderAt(homeFd, kProgramFolder, make);
  const int folderError = errno;
  ::close(homeFd);
  if (folder < 0) {
    if (folderError == ENOENT && !make) return Found::Missing;
    why = (home / kProgramFolder).string() + " is not a private folder of this user";
    return Found::Unusable;
  }
  file = home / kProgramFolder / kFileName;
  if (make) {
    // SQLite would make the file 0644 less the umask, and its -wal and -shm
    // take the file's mode.
    const int made = ::openat(folder, kFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) {
      ::fchmod(made, 0600);  // a umask such as 0277 would leave it unwritable
      ::close(made);
    }
  }
  ::close(folder);
  struct stat info {};
  if (!make && ::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return Found::Missing;
  if (!NarrowIfOurs(file, true, why)) return Found::Unusable;
  if (make) {
    for (const char* suffix : {"-wal", "-shm"}) {
      if (!NarrowIfOurs(file.string() + suffix, false, why)) return Found::Unusable;
    }
  }
  return Found::File;
}

bool HasFirstLayout(sqlite3* db, bool& first, std::string& why) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'checks'", -1,
                         &statement, nullptr) != SQLITE_OK) {
    why = ErrorText(db);
    return false;
  }
  const int stepped = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
    why = ErrorText(db);
    return false;
  }
  first = stepped == SQLITE_ROW;
  return true;
}

bool SummarizeHours(sqlite3* db, int64_t beforeHour, std::string& why) {
  // One pass over the records from the first of the oldest hour waiting, so
  // that many hours waiting (a converted file) cost one read.
  constexpr const char* kSummary =
      "WITH done(hour) AS (SELECT coalesce(max(hour), -9223372036854775807) FROM hours), "
      "waiting(hour, first) AS (SELECT hour, first FROM hour_starts WHERE hour > (SELECT hour FROM done) "
      "AND hour < ?1), "
      "timed(hour, site, status, http, ms) AS (SELECT CASE WHEN r.at >= 0 THEN r.at / 3600 ELSE "
      "(r.at - 3599) / 3600 END, r.site, CASE WHEN substr(t.text, 1, 2) = 'OK' "
      "THEN (SELECT id FROM texts WHERE text = 'OK') ELSE r.status END, r.http, r.ms "
      "FROM records r JOIN texts t ON t.id = r.status WHERE r.id >= (SELECT min(first) FROM waiting)) "
      "INSERT INTO hours(hour, site, status, checks, answered, total_ms, max_ms) "
      "SELECT hour, site, status, count(*), sum(http > 0 AND http < 400), sum(ms), max(ms) FROM timed "
      "WHERE hour > (SELECT hour FROM done) AND hour < ?1 GROUP BY hour, site, status "
      "ON CONFLICT(hour, site, status) DO UPDATE SET checks = checks + excluded.checks, "
      "answered = answered + excluded.answered, total_ms = total_ms + excluded.total_ms, "
      "max_ms = max(max_ms, excluded.max_ms)";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, kSummary, -1, &statement, nullptr) != SQLITE_OK) {
    why = ErrorText(db);
    return false;
  }
  sqlite3_bind_int64(statement, 1, beforeHour);
  const int stepped = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (stepped == SQLITE_DONE) return true;
  why = ErrorText(db);
  return false;
}

bool OpenForWriting(const std::filesystem::path& file, Database& out, std::string& why, bool& damaged,
                    int waitMs) {
  damaged = false;
  const auto failed = [&] {
    why = ErrorText(out.db);
    damaged = store_detail::IsDamage(sqlite3_extended_errcode(out.db));
    return false;
  };
  if (!Open(file, SQLITE_OPEN_READWRITE, out, why, waitMs)) return false;
  // Small pages for a new file: a transaction of a minute's records then
  // writes little more than those records through the WAL. The WAL is cut
  // back after each checkpoint, so that it never grows with the run.
  // NORMAL keeps every transaction whole through a crash; the last ones may
  // be lost with the power, which a history can afford for fewer syncs.
  if (sqlite3_exec(out.db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  // Opening reads nothing: a damaged file shows here, before anything is
  // written into it.
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(out.db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK) return failed();
  const int checked = sqlite3_step(check);
  const unsigned char* answer = checked == SQLITE_ROW ? sqlite3_column_text(check, 0) : nullptr;
  const bool sound = answer != nullptr && std::strcmp(reinterpret_cast<const char*>(answer), "ok") == 0;
  sqlite3_finalize(check);
  if (checked != SQLITE_ROW) return failed();
  if (!sound) {
    why = "the file is damaged";
    damaged = true;
    return false;
  }
  bool ours = true;
  if (!HasOurShape(out.db, ours, why)) return failed();
  if (!ours) {
    damaged = true;
    return false;
  }
  // Only a file found sound and ours is switched to the WAL.
  if (sqlite3_exec(out.db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=4194304",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed();
  bool first = false;
  if (!HasFirstLayout(out.db, first, why)) return failed();
  if (sqlite3_exec(out.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  if (sqlite3_exec(out.db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      (first && sqlite3_exec(out.db, kConversion, nullptr, nullptr, nullptr) != SQLITE_OK) ||
      sqlite3_exec(out.db, kView, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(out.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    failed();
    sqlite3_exec(out.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // The old table and its index leave most of a converted file free: it is
  // rewritten once, with the small pages of a new file. Only possible while
  // no other connection has the file open; otherwise the free pages are
  // used again as records come.
  if (first && sqlite3_exec(out.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(out.db, "PRAGMA page_size=1024; VACUUM", nullptr, nullptr, nullptr);
    if (sqlite3_exec(out.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
      return failed();
  }
  return true;
}

bool OpenForReading(const std::filesystem::path& file, Database& out, std::string& why) {
  return Open(file, SQLITE_OPEN_READONLY, out, why);
}

}  // namespace rs::history_detail
