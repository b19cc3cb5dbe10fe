#include "platform/registry_store.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace rs {

namespace {

// A writer waits this long for another connection's write transaction to
// end before the write is given up (and the value is not stored).
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchemaSql =
    "CREATE TABLE IF NOT EXISTS reg_key(path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS reg_value(key TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE, kind INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, name));";

// For each table of ours: a query that finds it, and a statement that reads
// every column it must have.
struct SchemaProbe {
  const char* find;
  const char* read;
};
constexpr SchemaProbe kSchemaProbes[] = {
    {"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'reg_key'",
     "SELECT path FROM reg_key LIMIT 0"},
    {"SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'reg_value'",
     "SELECT key, name, kind, data FROM reg_value LIMIT 0"},
};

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

bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Names compare as SQLite's NOCASE compares them: ASCII letters folded.
char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Eight bytes at once with their ASCII capitals folded, as FoldCase folds
// one: the hash of a long key path then costs a few steps.
uint64_t FoldEight(uint64_t bytes) {
  constexpr uint64_t kEach = 0x0101010101010101ull;
  const uint64_t low = bytes & (0x7f * kEach);
  const uint64_t fromA = low + (0x80 - 'A') * kEach;      // top bit set from 'A' on
  const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kEach;  // top bit set past 'Z'
  const uint64_t capitals = fromA & ~pastZ & ~bytes & (0x80 * kEach);
  return bytes | capitals >> 2;  // 'a' - 'A' is the bit two below the top one
}

// Hash and equality for the cache, which is also searched with views of
// the text of a row.
struct NoCaseHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    constexpr uint64_t kMix = 0x9e3779b97f4a7c15ull;
    uint64_t hash = text.size() * kMix;
    for (size_t at = 0; at < text.size(); at += 8) {
      uint64_t bytes = 0;
      std::memcpy(&bytes, text.data() + at, std::min<size_t>(8, text.size() - at));
      hash = (hash ^ FoldEight(bytes)) * kMix;
      hash ^= hash >> 29;
    }
    return hash;
  }
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case: the same spelling
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }
};

bool LessNoCase(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(FoldCase(a[i]));
    const auto y = static_cast<unsigned char>(FoldCase(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Key paths are segments with one backslash between them; the empty path is
// the hive root, which always exists.
bool IsValidKeyPath(const std::string& key) {
  if (key.empty()) return true;
  if (key.front() == '\\' || key.back() == '\\') return false;
  return key.find("\\\\") == std::string::npos;
}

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

// The bytes of a value as a view, whatever holds them.
std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct CachedValue {
  std::string name;
  sqlite3_int64 rowid = 0;
  int kind = 0;
  // Kept in a string, whose own room holds a number or a short text
  // without an allocation: a long list is read in without one per value.
  std::string data;
  // Written in this transaction and not in the table yet.
  bool pending = false;
  // The key as the write of a pending value spelt it, when the cache's
  // entry spells it otherwise; the row keeps the spelling of its write.
  std::string keySpelling;
};

// What a transaction has learnt of one key.
struct CachedKey {
  std::optional<bool> exists;
  bool valuesRead = false;
  // The key's own row is made in this transaction and not in the table yet;
  // spelling as for CachedValue::keySpelling.
  bool pendingRow = false;
  std::string pendingSpelling;
  // On the connection's list of keys with rows to insert.
  bool listed = false;
  // Being filled by a read of every value.
  bool filling = false;
  std::vector<CachedValue> values;  // a handful per key: a list is quickest

  CachedValue* Find(std::string_view name) {
    for (CachedValue& value : values) {
      if (EqualNoCase(value.name, name)) return &value;
    }
    return nullptr;
  }
};

using Cache = std::unordered_map<std::string, CachedKey, NoCaseHash, NoCaseEqual>;
using CacheEntry = Cache::value_type;

enum class Mode { None, Read, Write };

// One thread's connection with its prepared statements.
struct Connection {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, kStatementCount> statements{};
  // The transaction open on this thread; inner ones just run in it.
  Mode mode = Mode::None;
  // Inside a transaction, what this connection has learnt of keys and
  // values. A write of the value a key already has is skipped, and reads
  // come from here: a save or load of a long list then costs a few reads
  // of whole tables instead of one lookup per value. Valid only while the
  // transaction lasts (no other connection can change what it sees
  // meanwhile) and dropped when it ends, so a rollback leaves nothing stale.
  Cache cache;
  // The entry used last: a save or a load visits one key for several values
  // in a row. Entries of an unordered_map stay where they are until erased.
  CacheEntry* lastEntry = nullptr;
  // Keys with rows to insert at the commit. New rows wait in the cache and
  // go in together, in index order: inserted one by one where they come,
  // each would search the long, shared-prefix paths of the index from its
  // root.
  std::vector<CacheEntry*> pending;
  // Lookups of single keys so far; past a few, whole tables are read once.
  int keyLookups = 0;
  int valueLookups = 0;
  // Every key, or every value, is in the cache: what is not there does not exist.
  bool allKeysRead = false;
  bool allValuesRead = false;

  CacheEntry& Entry(std::string_view key) {
    if (lastEntry != nullptr && lastEntry->first == key) return *lastEntry;
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(std::string(key), CachedKey()).first;
    lastEntry = &*it;
    return *lastEntry;
  }

  void MarkPending(CacheEntry& entry) {
    if (entry.second.listed) return;
    entry.second.listed = true;
    pending.push_back(&entry);
  }

  void ForgetCache() {
    cache.clear();
    lastEntry = nullptr;
    pending.clear();
    keyLookups = valueLookups = 0;
    allKeysRead = allValuesRead = false;
  }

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
};

enum class OpenResult { Ok, Damaged, Failed };

// Opens a connection. With check set, the file is first proved readable
// (quick_check) and the schema is made; a file that is not a database, is
// damaged or holds tables of another shape answers Damaged. The checked
// connection does not checkpoint when it is closed, so a damaged file keeps
// its bytes until it has been moved aside.
OpenResult OpenConnection(const std::filesystem::path& file, bool check, std::unique_ptr<Connection>& out) {
  auto connection = std::make_unique<Connection>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &connection->db, flags, nullptr);
  if (rc != SQLITE_OK) return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Failed;
  sqlite3* db = connection->db;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto failure = [db] { return IsDamage(sqlite3_errcode(db)) ? OpenResult::Damaged : OpenResult::Failed; };

  if (check) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_stmt* quickCheck = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &quickCheck, nullptr);
    if (rc != SQLITE_OK) return failure();
    rc = sqlite3_step(quickCheck);
    const unsigned char* answer = rc == SQLITE_ROW ? sqlite3_column_text(quickCheck, 0) : nullptr;
    const bool healthy = answer != nullptr && std::string_view(reinterpret_cast<const char*>(answer)) == "ok";
    sqlite3_finalize(quickCheck);
    if (!healthy) return rc == SQLITE_ROW ? OpenResult::Damaged : failure();
    // Tables of another shape make the file no store of ours; found before
    // anything is written, so that such a file too is moved aside unchanged.
    for (const SchemaProbe& probe : kSchemaProbes) {
      sqlite3_stmt* statement = nullptr;
      rc = sqlite3_prepare_v2(db, probe.find, -1, &statement, nullptr);
      const bool found = rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW;
      sqlite3_finalize(statement);
      if (rc != SQLITE_OK) return failure();
      if (found && !connection->Exec(probe.read)) {
        return (sqlite3_errcode(db) & 0xff) == SQLITE_ERROR ? OpenResult::Damaged : failure();
      }
    }
  }
  // A new file gets pages of 16 KiB: a first save of a long list then costs
  // SQLite a tenth less work and the log a quarter as many writes. A file
  // that exists keeps the size it was made with.
  if (check && !connection->Exec("PRAGMA page_size=16384")) return failure();
  if (!connection->Exec("PRAGMA journal_mode=WAL") || !connection->Exec("PRAGMA synchronous=FULL") ||
      !connection->Exec("PRAGMA cache_size=-16384")) {
    return failure();
  }
  if (check) {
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

// The page size of the connection's file; 0 when it cannot be read.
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

// Creates the folder and its missing parents, each readable by the user only.
bool MakeFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::filesystem::path partial;
  for (const auto& segment : folder) {
    partial /= segment;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Moves the file with its -wal and -shm beside it, under
// "<name>.damaged-<date>-<time>" (with "-2", "-3"... when that name is
// taken). Answers the new path of the file, empty when it could not move.
std::filesystem::path MoveAside(const std::filesystem::path& file) {
  const std::string base = file.string() + ".damaged-" + TimeStamp();
  std::filesystem::path target = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found;
       ++n) {
    target = base + "-" + std::to_string(n);
  }
  std::filesystem::rename(file, target, ec);
  if (ec) return {};
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = file.string() + suffix;
    if (std::filesystem::exists(companion, ec)) {
      std::filesystem::rename(companion, target.string() + suffix, ec);
    }
  }
  return target;
}

// A usable base folder from an environment variable: set, not empty and
// absolute, as the XDG rules ask.
std::optional<std::filesystem::path> AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Copies the write-ahead log back into the database file on a thread of
// its own. Left to SQLite, the copy would run inside the commit that fills
// the log past its limit, and a save of a long list would write and sync
// all its pages twice before it returns. A commit is durable once it is in
// the log; the copy only keeps the log short, and a kill during it loses
// nothing.
class Checkpointer {
 public:
  Checkpointer(std::filesystem::path file, int pageSize)
      : m_file(std::move(file)), m_logPages(std::max(1, kLogBytes / std::max(pageSize, 1))) {}
  // Waits for a copy under way; one only asked for is left to the close of
  // the last connection.
  ~Checkpointer() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Takes over from SQLite's own copying on the connection.
  void Watch(sqlite3* db) { sqlite3_wal_hook(db, &Checkpointer::Committed, this); }

 private:
  // The log's length from which it is copied back: SQLite's own default,
  // 1,000 pages of 4 KiB.
  static constexpr int kLogBytes = 4000 * 1024;

  // Called on the committing thread, after the commit.
  static int Committed(void* context, sqlite3*, const char*, int logPages) {
    auto* self = static_cast<Checkpointer*>(context);
    if (logPages >= self->m_logPages) self->Ask();
    return SQLITE_OK;
  }

  void Ask() {
    std::lock_guard lock(m_mutex);
    if (m_stop) return;
    m_asked = true;
    if (!m_thread.joinable()) {
      // Called from within SQLite: nothing may escape. Without the thread
      // the log is copied when the last connection closes.
      try {
        m_thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return;
      }
    }
    m_wake.notify_one();
  }

  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_asked || m_stop; });
      if (m_stop) return;
      m_asked = false;
      lock.unlock();
      Copy();
      lock.lock();
    }
  }

  // A passive copy never waits for readers or writers: what they still
  // need stays in the log for the next one. The connection is opened for
  // the copy only, so that the store keeps no descriptors of its own open.
  void Copy() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
  }

  const std::filesystem::path m_file;
  const int m_logPages;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_asked = false;
  bool m_stop = false;
  std::thread m_thread;
};

// The connection this thread used last, and the pool it belongs to. Pools
// are told apart by numbers never used twice, so that one that took the
// place of an ended one in memory is not mistaken for it.
struct ThreadConnection {
  uint64_t pool = 0;
  Connection* connection = nullptr;
};
thread_local ThreadConnection t_lastConnection;
std::atomic<uint64_t> g_lastPoolNumber{0};

// The connections of one store, one per thread.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(std::filesystem::path file, int pageSize);

  // Adopts the connection that opened and checked the store.
  void Adopt(std::unique_ptr<Connection> connection);
  // This thread's connection, opened on its first use; null when it cannot open.
  Connection* ForThisThread();
  // Closes the connection of a thread that is ending.
  void Release(std::thread::id thread) {
    std::unique_ptr<Connection> connection;
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(thread);
    if (it == m_connections.end()) return;
    connection = std::move(it->second);
    m_connections.erase(it);
  }

 private:
  Connection* FindOrOpenForThisThread();
  void WatchThisThread();

  const std::filesystem::path m_file;
  const uint64_t m_number;
  std::mutex m_mutex;
  std::unordered_map<std::thread::id, std::unique_ptr<Connection>> m_connections;
  // Ends before the connections close, so that the last one to close finds
  // no copy under way and can copy the rest itself.
  Checkpointer m_checkpointer;
};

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

ConnectionPool::ConnectionPool(std::filesystem::path file, int pageSize)
    : m_file(std::move(file)), m_number(++g_lastPoolNumber), m_checkpointer(m_file, pageSize) {}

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
  if (OpenConnection(m_file, false, connection) != OpenResult::Ok) return nullptr;
  m_checkpointer.Watch(connection->db);
  Connection* raw = connection.get();
  {
    std::lock_guard lock(m_mutex);
    m_connections[self] = std::move(connection);
  }
  WatchThisThread();
  return raw;
}

bool InsertPending(Connection& connection);

// Ends a transaction on every path out of its body, a stray exception included.
class TransactionScope {
 public:
  TransactionScope(Connection& connection, Mode mode) : m_connection(connection) { m_connection.mode = mode; }
  ~TransactionScope() {
    if (!m_done) Finish(false);
  }
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;

  // Commits when asked to and still possible; otherwise rolls back.
  bool Finish(bool commit) {
    m_done = true;
    const bool written = commit && m_connection.InTransaction() && InsertPending(m_connection);
    m_connection.mode = Mode::None;
    m_connection.ForgetCache();
    if (written && m_connection.Run(kCommit)) return true;
    if (sqlite3_get_autocommit(m_connection.db) == 0) m_connection.Run(kRollback);
    return false;
  }

 private:
  Connection& m_connection;
  bool m_done = false;
};

// Runs the body in a transaction of the given mode on this connection,
// beginning one when none is open. A write cannot join a read transaction:
// upgrading it could fail halfway once another connection has written.
template <typename Body>
bool RunIn(Connection& connection, Mode mode, Body&& body) {
  if (connection.mode != Mode::None) {
    if (mode == Mode::Write && connection.mode == Mode::Read) return false;
    // A failed write may have ended the enclosing transaction already; what
    // follows must not slip out as statements of their own.
    return connection.InTransaction() && body();
  }
  if (!connection.Run(mode == Mode::Write ? kBeginWrite : kBeginRead)) return false;
  TransactionScope scope(connection, mode);
  const bool ok = body();
  return scope.Finish(ok);
}

// Single lookups up to this many per transaction; beyond, the whole table
// is read once. Reading a whole table of 10,000 sites costs about as much
// as a few hundred lookups by key, whose paths share a long prefix.
constexpr int kLookupsBeforeWholeRead = 64;

// Counts one lookup; true exactly once, when the limit is passed, so that a
// whole read that fails is not tried again in the same transaction.
bool PastLookupLimit(int& lookups) {
  if (lookups > kLookupsBeforeWholeRead) return false;
  return ++lookups > kLookupsBeforeWholeRead;
}

std::string_view TextColumn(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(row, column))};
}

std::string_view BlobColumn(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(row, column))};
}

// Reads every key path into the cache.
bool ReadAllKeys(Connection& connection) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, "SELECT path FROM reg_key", -1, &statement, nullptr) != SQLITE_OK) {
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    connection.Entry(TextColumn(statement, 0)).second.exists = true;
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return false;
  connection.allKeysRead = true;
  return true;
}

// A key has a handful of values: room for them from the first one saves
// moving them as they come.
constexpr size_t kValuesPerKey = 8;

// Appends the value of a row that holds rowid, name, kind and data from the
// column given.
void AddValueOfRow(std::vector<CachedValue>& values, sqlite3_stmt* row, int first) {
  if (values.empty()) values.reserve(kValuesPerKey);
  CachedValue& value = values.emplace_back();
  value.name = TextColumn(row, first + 1);
  value.rowid = sqlite3_column_int64(row, first);
  value.kind = sqlite3_column_int(row, first + 2);
  value.data = BlobColumn(row, first + 3);
}

// Reads every value into the cache; keys whose values were read before keep
// what they hold, which already includes this transaction's own writes.
bool ReadAllValues(Connection& connection) {
  sqlite3_stmt* statement = nullptr;
  const char* sql = "SELECT key, rowid, name, kind, data FROM reg_value";
  if (sqlite3_prepare_v2(connection.db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  // The values of a key usually follow each other: the key is looked up
  // once for them all.
  std::string rowKey;
  CachedKey* current = nullptr;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const std::string_view key = TextColumn(statement, 0);
    if (current == nullptr || key != rowKey) {
      rowKey = key;
      current = &connection.Entry(key).second;
      if (!current->valuesRead) current->filling = true;
    }
    if (current->filling) AddValueOfRow(current->values, statement, 1);
  }
  sqlite3_finalize(statement);
  for (auto& [key, cached] : connection.cache) {
    if (rc == SQLITE_DONE) {
      cached.valuesRead = true;
    } else if (cached.filling) {
      cached.values.clear();
    }
    cached.filling = false;
  }
  if (rc != SQLITE_DONE) return false;
  connection.allValuesRead = true;
  return true;
}

bool KeyRowExists(Connection& connection, std::string_view key) {
  StatementUse select = connection.Use(kKeyExists);
  select.BindText(1, key);
  return select.Step() == SQLITE_ROW;
}

// Whether the key of the entry exists, learnt once per transaction.
bool KeyExists(Connection& connection, CacheEntry& entry) {
  CachedKey& cached = entry.second;
  if (cached.exists) return *cached.exists;
  if (PastLookupLimit(connection.keyLookups)) ReadAllKeys(connection);
  if (!cached.exists) cached.exists = !connection.allKeysRead && KeyRowExists(connection, entry.first);
  return *cached.exists;
}

bool KeyExists(Connection& connection, const std::string& key) {
  if (key.empty()) return true;
  if (connection.mode == Mode::None) return KeyRowExists(connection, key);
  return KeyExists(connection, connection.Entry(key));
}

// Marks the key of the entry, spelt as given, as made in this transaction.
void AddKey(Connection& connection, CacheEntry& entry, std::string_view spelling) {
  entry.second.exists = true;
  entry.second.pendingRow = true;
  if (entry.first != spelling) entry.second.pendingSpelling = spelling;
  connection.MarkPending(entry);
}

// Creates the key and every missing parent, inside a write transaction, and
// answers the key's entry; null for a path that is refused. The rows of new
// keys are inserted at the commit.
CacheEntry* EnsureKey(Connection& connection, const std::string& key) {
  if (!IsValidKeyPath(key)) return nullptr;
  CacheEntry& entry = connection.Entry(key);
  if (key.empty() || KeyExists(connection, entry)) return &entry;
  AddKey(connection, entry, key);
  // Once one parent exists, so do its own parents.
  for (std::string_view parent = key;;) {
    const size_t cut = parent.rfind('\\');
    if (cut == std::string_view::npos) break;
    parent = parent.substr(0, cut);
    CacheEntry& parentEntry = connection.Entry(parent);
    if (KeyExists(connection, parentEntry)) break;
    AddKey(connection, parentEntry, parent);
  }
  return &entry;
}

// Reads every value of the entry's key, inside a transaction, once.
bool KeyValues(Connection& connection, CacheEntry& entry) {
  CachedKey& cached = entry.second;
  if (cached.valuesRead) return true;
  if (PastLookupLimit(connection.valueLookups)) ReadAllValues(connection);
  if (connection.allValuesRead) cached.valuesRead = true;
  if (cached.valuesRead) return true;
  StatementUse select = connection.Use(kSelectKeyValues);
  select.BindText(1, entry.first);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) AddValueOfRow(cached.values, select.get(), 0);
  if (rc != SQLITE_DONE) {
    cached.values.clear();
    return false;
  }
  cached.valuesRead = true;
  return true;
}

// Hands the bytes of the value to `use` when it exists with the kind asked;
// answers whether it did.
template <typename Use>
bool ReadIn(Connection& connection, const std::string& key, const std::string& name, ValueKind kind,
            Use&& use) {
  if (connection.mode != Mode::None) {
    CacheEntry& entry = connection.Entry(key);
    const CachedValue* value = KeyValues(connection, entry) ? entry.second.Find(name) : nullptr;
    if (value == nullptr || value->kind != static_cast<int>(kind)) return false;
    use(std::string_view(value->data));
    return true;
  }
  StatementUse select = connection.Use(kSelectValue);
  select.BindText(1, key);
  select.BindText(2, name);
  if (select.Step() != SQLITE_ROW) return false;
  if (sqlite3_column_int(select.get(), 0) != static_cast<int>(kind)) return false;
  use(BlobColumn(select.get(), 1));
  return true;
}

// Writes one value inside a write transaction; a value that is already
// stored as given is left as it is. A new value waits in the cache for the
// commit.
bool WriteIn(Connection& connection, const std::string& key, const std::string& name, ValueKind kind,
             std::string_view data) {
  CacheEntry* entry = EnsureKey(connection, key);
  if (entry == nullptr || !KeyValues(connection, *entry)) return false;
  std::vector<CachedValue>& values = entry->second.values;
  if (CachedValue* value = entry->second.Find(name)) {
    if (value->kind == static_cast<int>(kind) && value->data == data) return true;
    if (!value->pending) {
      StatementUse update = connection.Use(kUpdateValue);
      sqlite3_bind_int64(update.get(), 1, value->rowid);
      update.BindInt(2, static_cast<int>(kind));
      update.BindBlob(3, data);
      if (update.Step() != SQLITE_DONE) return false;
    }
    value->kind = static_cast<int>(kind);
    value->data = data;
    return true;
  }
  if (values.empty()) values.reserve(kValuesPerKey);
  CachedValue& value = values.emplace_back();
  value.name = name;
  value.kind = static_cast<int>(kind);
  value.data = data;
  value.pending = true;
  if (entry->first != key) value.keySpelling = key;
  connection.MarkPending(*entry);
  return true;
}

bool DeleteIn(Connection& connection, const std::string& key, const std::string& name) {
  CacheEntry& entry = connection.Entry(key);
  if (!KeyValues(connection, entry)) return false;
  std::vector<CachedValue>& values = entry.second.values;
  CachedValue* value = entry.second.Find(name);
  if (value == nullptr) return true;
  if (!value->pending) {
    StatementUse remove = connection.Use(kDeleteValue);
    sqlite3_bind_int64(remove.get(), 1, value->rowid);
    if (remove.Step() != SQLITE_DONE) return false;
  }
  values.erase(values.begin() + (value - values.data()));
  return true;
}

// Runs a statement of kBatchRows rows for each whole batch of rows and the
// single-row statement for the rest; `bind` binds one row from the first
// parameter number given.
template <typename Row, typename Bind>
bool InsertRows(Connection& connection, const std::vector<Row>& rows, Statement batch, Statement single,
                int columns, Bind&& bind) {
  size_t next = 0;
  for (; rows.size() - next >= static_cast<size_t>(kBatchRows); next += kBatchRows) {
    StatementUse insert = connection.Use(batch);
    for (int i = 0; i < kBatchRows; ++i) bind(insert, 1 + i * columns, rows[next + static_cast<size_t>(i)]);
    if (insert.Step() != SQLITE_DONE) return false;
  }
  for (; next < rows.size(); ++next) {
    StatementUse insert = connection.Use(single);
    bind(insert, 1, rows[next]);
    if (insert.Step() != SQLITE_DONE) return false;
  }
  return true;
}

// Inserts the rows that wait in the cache, in the order of the indexes:
// keys by path, values by key and name.
bool InsertPending(Connection& connection) {
  if (connection.pending.empty()) return true;
  // Sorted on their paths with the letters folded: folded texts compare
  // byte by byte in the order NOCASE sorts the originals.
  size_t length = 0;
  for (const CacheEntry* entry : connection.pending) length += entry->first.size();
  std::string folded;
  folded.reserve(length);
  for (const CacheEntry* entry : connection.pending) {
    for (char c : entry->first) folded += FoldCase(c);
  }
  std::vector<std::pair<std::string_view, CacheEntry*>> keys;
  keys.reserve(connection.pending.size());
  size_t at = 0;
  for (CacheEntry* entry : connection.pending) {
    keys.emplace_back(std::string_view(folded).substr(at, entry->first.size()), entry);
    at += entry->first.size();
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::string_view> paths;
  struct ValueRow {
    std::string_view key;
    const CachedValue* value;
  };
  std::vector<ValueRow> values;
  std::vector<const CachedValue*> ofKey;
  for (const auto& [folded, entry] : keys) {
    CachedKey& cached = entry->second;
    if (cached.pendingRow) {
      paths.push_back(cached.pendingSpelling.empty() ? entry->first : cached.pendingSpelling);
    }
    ofKey.clear();
    for (const CachedValue& value : cached.values) {
      if (value.pending) ofKey.push_back(&value);
    }
    std::sort(ofKey.begin(), ofKey.end(),
              [](const CachedValue* a, const CachedValue* b) { return LessNoCase(a->name, b->name); });
    for (const CachedValue* value : ofKey) {
      values.push_back({value->keySpelling.empty() ? entry->first : value->keySpelling, value});
    }
  }
  return InsertRows(
             connection, paths, kInsertKeys, kInsertKey, 1,
             [](StatementUse& insert, int first, std::string_view path) { insert.BindText(first, path); }) &&
         InsertRows(connection, values, kInsertValues, kInsertValue, 4,
                    [](StatementUse& insert, int first, const ValueRow& row) {
                      insert.BindText(first, row.key);
                      insert.BindText(first + 1, row.value->name);
                      insert.BindInt(first + 2, row.value->kind);
                      insert.BindBlob(first + 3, row.value->data);
                    });
}

}  // namespace

struct RegistryStore::Impl {
  std::filesystem::path file;
  std::filesystem::path movedAside;
  std::shared_ptr<ConnectionPool> pool;

  Connection* ThisConnection() { return pool ? pool->ForThisThread() : nullptr; }

  // Runs the body on this thread's connection inside a transaction of the
  // given mode.
  template <typename Body>
  bool Run(Mode mode, Body&& body) {
    Connection* connection = ThisConnection();
    if (connection == nullptr) return false;
    return RunIn(*connection, mode, [&] { return body(*connection); });
  }

  template <typename Use>
  bool Read(const std::string& key, const std::string& name, ValueKind kind, Use&& use) {
    Connection* connection = ThisConnection();
    return connection != nullptr && ReadIn(*connection, key, name, kind, use);
  }

  bool WriteValue(const std::string& key, const std::string& name, ValueKind kind, std::string_view data) {
    return Run(Mode::Write,
               [&](Connection& connection) { return WriteIn(connection, key, name, kind, data); });
  }
};

RegistryStore::RegistryStore(std::filesystem::path file) : m_impl(std::make_unique<Impl>()) {
  m_impl->file = std::move(file);
  const std::filesystem::path& path = m_impl->file;
  if (path.empty() || !MakeFolders(path.parent_path())) return;

  std::unique_ptr<Connection> connection;
  OpenResult result = OpenConnection(path, true, connection);
  if (result == OpenResult::Damaged) {
    connection.reset();
    m_impl->movedAside = MoveAside(path);
    if (m_impl->movedAside.empty()) return;
    result = OpenConnection(path, true, connection);
  }
  if (result != OpenResult::Ok) return;
  m_impl->pool = std::make_shared<ConnectionPool>(path, PageSize(connection->db));
  m_impl->pool->Adopt(std::move(connection));
}

RegistryStore::~RegistryStore() = default;

std::filesystem::path RegistryStore::DefaultPath() {
  std::optional<std::filesystem::path> base = AbsoluteFromEnv("XDG_CONFIG_HOME");
  if (!base) {
    std::optional<std::filesystem::path> home = AbsoluteFromEnv("HOME");
    if (!home) {
      const passwd* entry = ::getpwuid(::getuid());
      if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return {};
      home = std::filesystem::path(entry->pw_dir);
    }
    base = *home / ".config";
  }
  return *base / "OrchardGateworks" / "registry.db";
}

const std::filesystem::path& RegistryStore::path() const {
  return m_impl->file;
}

bool RegistryStore::IsOpen() const {
  return m_impl->pool != nullptr;
}

const std::filesystem::path& RegistryStore::movedAsidePath() const {
  return m_impl->movedAside;
}

bool RegistryStore::OpenKey(const std::string& key) {
  Connection* connection = m_impl->ThisConnection();
  if (connection == nullptr || !IsValidKeyPath(key)) return false;
  return KeyExists(*connection, key);
}

bool RegistryStore::CreateKey(const std::string& key) {
  return m_impl->Run(Mode::Write,
                     [&](Connection& connection) { return EnsureKey(connection, key) != nullptr; });
}

std::optional<std::vector<uint8_t>> RegistryStore::ReadValue(const std::string& key, const std::string& name,
                                                             ValueKind kind) {
  std::optional<std::vector<uint8_t>> value;
  m_impl->Read(key, name, kind, [&](std::string_view bytes) { value.emplace(bytes.begin(), bytes.end()); });
  return value;
}

std::optional<uint32_t> RegistryStore::ReadDword(const std::string& key, const std::string& name) {
  std::optional<uint32_t> value;
  m_impl->Read(key, name, ValueKind::Dword, [&](std::string_view bytes) {
    if (bytes.size() != 4) return;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    value = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  });
  return value;
}

std::optional<std::string> RegistryStore::ReadText(const std::string& key, const std::string& name) {
  std::optional<std::string> value;
  m_impl->Read(key, name, ValueKind::Text, [&](std::string_view bytes) {
    // The text ends at the first zero byte: the terminator, or one hidden inside.
    value.emplace(bytes.substr(0, bytes.find('\0')));
  });
  return value;
}

bool RegistryStore::WriteDword(const std::string& key, const std::string& name, uint32_t value) {
  const std::array<char, 4> bytes = {static_cast<char>(value), static_cast<char>(value >> 8),
                                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  return m_impl->WriteValue(key, name, ValueKind::Dword, std::string_view(bytes.data(), bytes.size()));
}

bool RegistryStore::WriteText(const std::string& key, const std::string& name, const std::string& value) {
  // Stored as the registry stores a string: its bytes and the terminating zero.
  return m_impl->WriteValue(key, name, ValueKind::Text, std::string_view(value.c_str(), value.size() + 1));
}

bool RegistryStore::WriteBinary(const std::string& key, const std::string& name,
                                std::span<const uint8_t> value) {
  return m_impl->WriteValue(key, name, ValueKind::Binary, AsText(value));
}

bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  return m_impl->Run(Mode::Write, [&](Connection& connection) { return DeleteIn(connection, key, name); });
}

bool RegistryStore::Transaction(const std::function<bool()>& body) {
  return m_impl->Run(Mode::Write, [&](Connection&) { return body(); });
}

bool RegistryStore::Snapshot(const std::function<bool()>& body) {
  return m_impl->Run(Mode::Read, [&](Connection&) { return body(); });
}

}  // namespace rs
