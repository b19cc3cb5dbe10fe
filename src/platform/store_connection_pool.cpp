#include "platform/store_connection_pool.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/error_text.h"
#include "platform/store_damage.h"

namespace rs::store_detail {

namespace {

constexpr const char* kSchemaSql =
    "CREATE TABLE IF NOT EXISTS reg_key(path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS reg_value(key TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE, kind INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, name));";

// "<head>(?, ...),(?, ...)..." with kBatchRows groups of the given size.
std::string BatchSql(const char* head, int columns) {
  std::string sql = head;
  for (int row = 0; row < kBatchRows; ++row) {
    sql += row == 0 ? "(" : ",(";
    for (int column = 0; column < columns; ++column) sql += column == 0 ? "?" : ",?";
    sql += ")";
  }
  return sql;
}

const std::array<std::string, kStatementCount>& StatementSql() {
  static const std::array<std::string, kStatementCount> sql = {
      "BEGIN IMMEDIATE",
      "BEGIN",
      "COMMIT",
      "ROLLBACK",
      "SELECT 1 FROM reg_key WHERE path = ?1",
      "INSERT OR IGNORE INTO reg_key(path) VALUES(?1)",
      BatchSql("INSERT OR IGNORE INTO reg_key(path) VALUES", 1),
      "SELECT kind, data FROM reg_value WHERE key = ?1 AND name = ?2",
      "SELECT rowid, name, kind, data FROM reg_value WHERE key = ?1",
      "INSERT INTO reg_value(key, name, kind, data) VALUES(?1, ?2, ?3, ?4)",
      // A row that fails fails the whole transaction, so the statement is
      // never undone on its own: OR FAIL spares SQLite a statement journal.
      BatchSql("INSERT OR FAIL INTO reg_value(key, name, kind, data) VALUES", 4),
      "UPDATE reg_value SET kind = ?2, data = ?3 WHERE rowid = ?1",
      "DELETE FROM reg_value WHERE rowid = ?1",
  };
  return sql;
}

}  // namespace

std::string ErrorText(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  if (sqlite3_errcode(db) == SQLITE_OK) return {};
  std::string text = sqlite3_errmsg(db);
  if (const int error = sqlite3_system_errno(db); error != 0) {
    text += " (";
    text += SystemErrorText(error);
    text += ")";
  }
  return text;
}

void Connection::NoteFailure() {
  failed = true;
  if (std::string text = ErrorText(db); !text.empty()) lastError = std::move(text);
}

namespace {

// A URI of the file that opens it immutable: read without locks, without a
// -shm and without the -wal, as the disk holds it.
std::string ImmutableUri(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char byte : file.string()) {
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += byte;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri + "?immutable=1";
}

bool IsUnwritable(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_READONLY ||
         primary == SQLITE_CANTOPEN;
}

}  // namespace

OpenResult OpenConnection(const std::filesystem::path& file, bool check, int busyTimeoutMs,
                          std::unique_ptr<Connection>& out, std::string* error, bool readOnly) {
  auto connection = std::make_unique<Connection>();
  const int flags = readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc =
      sqlite3_open_v2(readOnly ? ImmutableUri(file).c_str() : file.c_str(), &connection->db, flags, nullptr);
  sqlite3* db = connection->db;
  auto failure = [db, error, readOnly] {
    if (error != nullptr) *error = ErrorText(db);
    const int code = sqlite3_extended_errcode(db);
    if (IsDamage(code)) return OpenResult::Damaged;
    return !readOnly && IsUnwritable(code) ? OpenResult::Unwritable : OpenResult::Failed;
  };
  if (rc != SQLITE_OK) return failure();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);

  bool tablesExist = false;
  if (check) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const FileCheck found = CheckFile(db);
    if (found.health == FileHealth::Damaged) return OpenResult::Damaged;
    if (found.health == FileHealth::Failed) return failure();
    tablesExist = found.tablesExist;
  }
  // A new file gets pages of 16 KiB: a first save of a long list then costs
  // SQLite a tenth less work and the log a quarter as many writes. A file
  // that exists keeps the size it was made with.
  if (check && !readOnly && !connection->Exec("PRAGMA page_size=16384")) return failure();
  if ((!readOnly &&
       (!connection->Exec("PRAGMA journal_mode=WAL") || !connection->Exec("PRAGMA synchronous=FULL"))) ||
      !connection->Exec("PRAGMA cache_size=-16384")) {
    return failure();
  }
  if (readOnly && check && !tablesExist) return OpenResult::Failed;
  // Only a store without its tables needs the write lock.
  if (check && !tablesExist) {
    if (!connection->Exec("BEGIN IMMEDIATE")) return failure();
    if (!connection->Exec(kSchemaSql)) {
      const OpenResult result = failure();
      connection->Exec("ROLLBACK");
      return result;
    }
    if (!connection->Exec("COMMIT")) return failure();
  }
  for (size_t i = 0; i < kStatementCount; ++i) {
    rc = sqlite3_prepare_v3(db, StatementSql()[i].c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                            &connection->statements[i], nullptr);
    if (rc != SQLITE_OK) return failure();
  }
  if (check) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  out = std::move(connection);
  return OpenResult::Ok;
}

int PageSize(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int size = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    size = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  return size;
}

namespace {

// The connection this thread used last, and the pool it belongs to. Pools
// are told apart by numbers never used twice, so that one that took the
// place of an ended one in memory is not mistaken for it.
struct ThreadConnection {
  uint64_t pool = 0;
  Connection* connection = nullptr;
};
thread_local ThreadConnection t_lastConnection;
std::atomic<uint64_t> g_lastPoolNumber{0};

// Closes a thread's connections when the thread ends, so that short-lived
// threads do not leave open connections behind for the store's lifetime.
class ThreadEndWatch {
 public:
  ~ThreadEndWatch() {
    t_lastConnection = {};
    const std::thread::id self = std::this_thread::get_id();
    for (auto& weak : m_pools) {
      if (auto pool = weak.lock()) pool->Release(self);
    }
  }
  void Add(std::weak_ptr<ConnectionPool> pool) {
    std::erase_if(m_pools, [](const auto& weak) { return weak.expired(); });
    m_pools.push_back(std::move(pool));
  }

 private:
  std::vector<std::weak_ptr<ConnectionPool>> m_pools;
};

thread_local ThreadEndWatch t_threadEndWatch;

}  // namespace

ConnectionPool::ConnectionPool(std::filesystem::path file, int pageSize, int busyTimeoutMs, bool readOnly)
    : m_file(std::move(file)),
      m_number(++g_lastPoolNumber),
      m_busyTimeoutMs(busyTimeoutMs),
      m_readOnly(readOnly),
      m_checkpointer(m_file, pageSize) {}

void ConnectionPool::WatchThisThread() {
  t_threadEndWatch.Add(weak_from_this());
}

void ConnectionPool::Adopt(std::unique_ptr<Connection> connection) {
  m_checkpointer.Watch(connection->db);
  {
    std::lock_guard lock(m_mutex);
    m_connections[std::this_thread::get_id()] = std::move(connection);
  }
  WatchThisThread();
}

Connection* ConnectionPool::ForThisThread() {
  if (t_lastConnection.pool == m_number) return t_lastConnection.connection;
  Connection* connection = FindOrOpenForThisThread();
  if (connection != nullptr) t_lastConnection = {m_number, connection};
  return connection;
}

Connection* ConnectionPool::FindOrOpenForThisThread() {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(self);
    if (it != m_connections.end()) return it->second.get();
  }
  std::unique_ptr<Connection> connection;
  if (OpenConnection(m_file, false, m_busyTimeoutMs, connection, nullptr, m_readOnly) != OpenResult::Ok)
    return nullptr;
  m_checkpointer.Watch(connection->db);
  Connection* raw = connection.get();
  {
    std::lock_guard lock(m_mutex);
    m_connections[self] = std::move(connection);
  }
  WatchThisThread();
  return raw;
}

void ConnectionPool::Release(std::thread::id thread) {
  std::unique_ptr<Connection> connection;
  std::lock_guard lock(m_mutex);
  auto it = m_connections.find(thread);
  if (it == m_connections.end()) return;
  connection = std::move(it->second);
  m_connections.erase(it);
}

}  // namespace rs::store_detail
