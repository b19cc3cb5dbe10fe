#pragma once

// The store's SQLite connections: one per thread, each with its prepared
// statements and the cache of its open transaction.

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/store_log_copy.h"
#include "platform/store_write_cache.h"

namespace rs::store_detail {

// Statements every connection keeps prepared, so that a save of many sites
// does not parse the same SQL again for every value.
enum Statement : size_t {
  kBeginWrite,
  kBeginRead,
  kCommit,
  kRollback,
  kKeyExists,
  kInsertKey,
  kInsertKeys,
  kSelectValue,
  kSelectKeyValues,
  kInsertValue,
  kInsertValues,
  kUpdateValue,
  kDeleteValue,
  kStatementCount
};

// New rows go in this many to a statement: within one statement SQLite
// keeps its place in the index from row to row, so rows that come in index
// order are appended without a search from the root for each one.
constexpr int kBatchRows = 256;

// Resets a statement when the step that used it is done, so that no read
// stays open on the connection and no binding outlives its string.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) {}
  ~StatementUse() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  void BindText(int index, std::string_view text) {
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void BindBlob(int index, std::string_view bytes) {
    // A null pointer would bind NULL, which the NOT NULL column refuses.
    static const char kEmpty = 0;
    sqlite3_bind_blob(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(),
                      static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
  void BindInt(int index, int value) { sqlite3_bind_int(m_statement, index, value); }
  int Step() { return sqlite3_step(m_statement); }
  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement;
};

enum class Mode { None, Read, Write };

// One thread's connection with its prepared statements.
struct Connection {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, kStatementCount> statements{};
  // The transaction open on this thread; inner ones just run in it.
  Mode mode = Mode::None;
  TransactionCache cache;
  // A statement of the open transaction failed, a read included: the
  // transaction cannot answer for what it saw or wrote.
  bool failed = false;
  // Why the last failure on this connection happened, taken where the
  // statement failed, before anything else replaces SQLite's message.
  std::string lastError;
  // Once it is set, every long statement fails at once (SQLite then rolls
  // the transaction back itself).
  const std::atomic<bool>* abandon = nullptr;
  // Never a whole table into the cache: for writes of keys that are new.
  bool lookUpOneByOne = false;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }

  StatementUse Use(Statement which) { return StatementUse(statements[which]); }
  bool Run(Statement which) { return Use(which).Step() == SQLITE_DONE; }
  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // False also when a failed statement has already ended the transaction.
  bool InTransaction() const { return mode != Mode::None && sqlite3_get_autocommit(db) == 0; }
  // Marks the open transaction failed and keeps SQLite's reason, if it has one.
  void NoteFailure();
};

// SQLite's message for the connection's last error, with the system's own
// words when a system call failed ("disk I/O error (No space left on device)").
// Empty when the last call succeeded.
std::string ErrorText(sqlite3* db);

// Unwritable: a failure of the kind a full disk or a read-only folder
// gives (an I/O error, no space, read-only, cannot open), which a read-only
// opening may still get past.
enum class OpenResult { Ok, Damaged, Failed, Unwritable };

// Opens a connection. With check set, the file is first proved readable
// (quick_check) and the schema is made when it is missing; a file that is
// not a database, is damaged or holds tables of another shape answers
// Damaged. A file whose tables exist is opened with reads alone, so that a
// writer elsewhere holding the write lock does not stop the opening. The
// checked connection does not checkpoint when it is closed, so a damaged
// file keeps its bytes until it has been moved aside. A writer elsewhere
// is waited for at most `busyTimeoutMs` before a step is given up. `error`
// takes the reason of a failure. With `readOnly` the file is read as it
// stands on the disk, with nothing written beside it (no -wal or -shm), for
// a store that cannot be opened for writing; its schema must exist.
OpenResult OpenConnection(const std::filesystem::path& file, bool check, int busyTimeoutMs,
                          std::unique_ptr<Connection>& out, std::string* error = nullptr,
                          bool readOnly = false);

// The page size of the connection's file; 0 when it cannot be read.
int PageSize(sqlite3* db);

// The connections of one store, one per thread.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(std::filesystem::path file, int pageSize, int busyTimeoutMs, bool readOnly = false);

  // Adopts the connection that opened and checked the store.
  void Adopt(std::unique_ptr<Connection> connection);
  // This thread's connection, opened on its first use; null when it cannot open.
  Connection* ForThisThread();
  // Closes the connection of a thread that is ending.
  void Release(std::thread::id thread);

 private:
  Connection* FindOrOpenForThisThread();
  void WatchThisThread();

  const std::filesystem::path m_file;
  const uint64_t m_number;
  const int m_busyTimeoutMs;
  const bool m_readOnly;
  std::mutex m_mutex;
  std::unordered_map<std::thread::id, std::unique_ptr<Connection>> m_connections;
  // Ends before the connections close, so that the last one to close finds
  // no copy under way and can copy the rest itself.
  Checkpointer m_checkpointer;
};

}  // namespace rs::store_detail
