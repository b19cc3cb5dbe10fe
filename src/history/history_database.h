#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "history/history_record.h"

namespace rs::history_detail {

// Where the history lives under the user's state folder.
inline constexpr const char* kProgramFolder = "ridge-sentinel";
inline constexpr const char* kFileName = "history.db";

// Closes the connection on every path.
struct Database {
  Database() = default;
  ~Database() {
    if (db) sqlite3_close_v2(db);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* db = nullptr;
};

// How finding the history file went.
enum class Found { File, Missing, Unusable };

// The file under `stateHome`, with every link of the state folder itself
// resolved, so that SQLite can be told to refuse any link on the way. With
// `make`, the folders (0700) and the file (0600) are made when missing, and
// the file and its -wal and -shm are narrowed to the user. The program's
// folder must be a private directory of the user's and the file a regular
// file of the user's, never a link. `why` says what went wrong.
Found LocateFile(const std::filesystem::path& stateHome, bool make, std::filesystem::path& file,
                 std::string& why);

// How long a statement waits for another program's lock on the file.
inline constexpr int kBusyTimeoutMs = 5000;

// Opens the located file for writing (WAL, tables made, a file of the
// first layout converted in place) or for reading only. `damaged` tells a
// file that is no sound database of ours from one that cannot be reached.
// `waitMs` is how long a statement waits for another program's lock.
bool OpenForWriting(const std::filesystem::path& file, Database& out, std::string& why, bool& damaged,
                    int waitMs = kBusyTimeoutMs);
bool OpenForReading(const std::filesystem::path& file, Database& out, std::string& why);

// SQLite's message of the connection's last error.
std::string ErrorText(sqlite3* db);

// Whether the file still has the first layout: one `checks` table holding
// every field of every record.
bool HasFirstLayout(sqlite3* db, bool& first, std::string& why);

// Adds to `hours` the summaries of every hour before `beforeHour` that has
// records and no summary yet. Within the caller's transaction.
bool SummarizeHours(sqlite3* db, int64_t beforeHour, std::string& why);

}  // namespace rs::history_detail
