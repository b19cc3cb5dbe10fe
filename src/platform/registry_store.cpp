#include "platform/registry_store.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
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
  kSelectValue,
  kSelectKeyValues,
  kInsertValue,
  kUpdateValue,
  kDeleteValue,
  kStatementCount
};

constexpr std::array<const char*, kStatementCount> kStatementSql = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELECT 1 FROM reg_key WHERE path = ?1",
    "INSERT OR IGNORE INTO reg_key(path) VALUES(?1)",
    "SELECT kind, data FROM reg_value WHERE key = ?1 AND name = ?2",
    "SELECT rowid, name, kind, data FROM reg_value WHERE key = ?1",
    "INSERT INTO reg_value(key, name, kind, data) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE reg_value SET kind = ?2, data = ?3 WHERE rowid = ?1",
    "DELETE FROM reg_value WHERE rowid = ?1",
};

bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Names compare as SQLite's NOCASE compares them: ASCII letters folded.
char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct NoCaseHash {
  size_t operator()(const std::string& text) const {
    size_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 1099511628211ull;
    return hash;
  }
};

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case: the same spelling
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

struct NoCaseEqual {
  bool operator()(const std::string& a, const std::string& b) const { return EqualNoCase(a, b); }
};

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

  void BindText(int index, const std::string& text) {
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void BindBlob(int index, std::span<const uint8_t> bytes) {
    // A null pointer would bind NULL, which the NOT NULL column refuses.
    static const uint8_t kEmpty = 0;
    sqlite3_bind_blob(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(),
                      static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
  void BindInt(int index, int value) { sqlite3_bind_int(m_statement, index, value); }
  int Step() { return sqlite3_step(m_statement); }
  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement;
};

struct CachedValue {
  std::string name;
  sqlite3_int64 rowid;
  int kind;
  std::vector<uint8_t> data;
};

// What a transaction has learnt of one key.
struct CachedKey {
  std::optional<bool> exists;
  bool valuesRead = false;
  std::vector<CachedValue> values;  // a handful per key: a list is quickest

  CachedValue* Find(const std::string& name) {
    for (CachedValue& value : values) {
      if (EqualNoCase(value.name, name)) return &value;
    }
    return nullptr;
  }
};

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
  std::unordered_map<std::string, CachedKey, NoCaseHash, NoCaseEqual> cache;
  // Lookups of single keys so far; past a few, whole tables are read once.
  int keyLookups = 0;
  int valueLookups = 0;
  // Every key, or every value, is in the cache: what is not there does not exist.
  bool allKeysRead = false;
  bool allValuesRead = false;

  void ForgetCache() {
    cache.clear();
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
    rc = sqlite3_prepare_v3(db, kStatementSql[i], -1, SQLITE_PREPARE_PERSISTENT, &connection->statements[i],
                            nullptr);
    if (rc != SQLITE_OK) return failure();
  }
  if (check) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  out = std::move(connection);
  return OpenResult::Ok;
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

// The connections of one store, one per thread.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  explicit ConnectionPool(std::filesystem::path file) : m_file(std::move(file)) {}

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
  void WatchThisThread();

  const std::filesystem::path m_file;
  std::mutex m_mutex;
  std::unordered_map<std::thread::id, std::unique_ptr<Connection>> m_connections;
};

// Closes a thread's connections when the thread ends, so that short-lived
// threads do not leave open connections behind for the store's lifetime.
class ThreadEndWatch {
 public:
  ~ThreadEndWatch() {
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

void ConnectionPool::WatchThisThread() {
  t_threadEndWatch.Add(weak_from_this());
}

void ConnectionPool::Adopt(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(m_mutex);
    m_connections[std::this_thread::get_id()] = std::move(connection);
  }
  WatchThisThread();
}

Connection* ConnectionPool::ForThisThread() {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(self);
    if (it != m_connections.end()) return it->second.get();
  }
  std::unique_ptr<Connection> connection;
  if (OpenConnection(m_file, false, connection) != OpenResult::Ok) return nullptr;
  Connection* raw = connection.get();
  {
    std::lock_guard lock(m_mutex);
    m_connections[self] = std::move(connection);
  }
  WatchThisThread();
  return raw;
}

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
    const bool open = m_connection.InTransaction();
    m_connection.mode = Mode::None;
    m_connection.ForgetCache();
    if (commit && open && m_connection.Run(kCommit)) return true;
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

// Reads every key path into the cache.
bool ReadAllKeys(Connection& connection) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, "SELECT path FROM reg_key", -1, &statement, nullptr) != SQLITE_OK) {
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    connection.cache[path ? path : ""].exists = true;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return false;
  connection.allKeysRead = true;
  return true;
}

CachedValue ValueOfRow(sqlite3_stmt* row, int first) {
  const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(row, first + 1));
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(row, first + 3));
  const int size = sqlite3_column_bytes(row, first + 3);
  CachedValue value{
      name ? name : "", sqlite3_column_int64(row, first), sqlite3_column_int(row, first + 2), {}};
  if (bytes != nullptr && size > 0) value.data.assign(bytes, bytes + size);
  return value;
}

// Reads every value into the cache; keys whose values were read before keep
// what they hold, which already includes this transaction's own writes.
bool ReadAllValues(Connection& connection) {
  sqlite3_stmt* statement = nullptr;
  const char* sql = "SELECT key, rowid, name, kind, data FROM reg_value";
  if (sqlite3_prepare_v2(connection.db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  std::unordered_map<std::string, std::vector<CachedValue>, NoCaseHash, NoCaseEqual> found;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    found[key ? key : ""].push_back(ValueOfRow(statement, 1));
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return false;
  for (auto& [key, values] : found) {
    CachedKey& cached = connection.cache[key];
    if (!cached.valuesRead) cached.values = std::move(values);
  }
  for (auto& [key, cached] : connection.cache) cached.valuesRead = true;
  connection.allValuesRead = true;
  return true;
}

// Whether the key exists, learnt once per transaction.
bool KeyExists(Connection& connection, const std::string& key) {
  if (key.empty()) return true;
  if (connection.mode == Mode::None) {
    StatementUse select = connection.Use(kKeyExists);
    select.BindText(1, key);
    return select.Step() == SQLITE_ROW;
  }
  if (PastLookupLimit(connection.keyLookups)) ReadAllKeys(connection);
  CachedKey& cached = connection.cache[key];
  if (!cached.exists && connection.allKeysRead) cached.exists = false;
  if (!cached.exists) {
    StatementUse select = connection.Use(kKeyExists);
    select.BindText(1, key);
    cached.exists = select.Step() == SQLITE_ROW;
  }
  return *cached.exists;
}

// Creates the key and every missing parent, inside a write transaction.
bool EnsureKey(Connection& connection, const std::string& key) {
  if (!IsValidKeyPath(key)) return false;
  if (KeyExists(connection, key)) return true;
  // Longest path first: once one already exists, so do its parents.
  std::string prefix = key;
  for (;;) {
    StatementUse insert = connection.Use(kInsertKey);
    insert.BindText(1, prefix);
    if (insert.Step() != SQLITE_DONE) return false;
    connection.cache[prefix].exists = true;
    if (sqlite3_changes(connection.db) == 0) break;
    const size_t cut = prefix.rfind('\\');
    if (cut == std::string::npos) break;
    prefix.resize(cut);
    if (auto it = connection.cache.find(prefix); it != connection.cache.end() && it->second.exists == true) {
      break;
    }
  }
  return true;
}

// The key with every one of its values read, inside a transaction.
CachedKey* KeyValues(Connection& connection, const std::string& key) {
  if (PastLookupLimit(connection.valueLookups)) ReadAllValues(connection);
  CachedKey& cached = connection.cache[key];
  if (cached.valuesRead) return &cached;
  if (connection.allValuesRead) {
    cached.valuesRead = true;
    return &cached;
  }
  StatementUse select = connection.Use(kSelectKeyValues);
  select.BindText(1, key);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) cached.values.push_back(ValueOfRow(select.get(), 0));
  if (rc != SQLITE_DONE) {
    cached.values.clear();
    return nullptr;
  }
  cached.valuesRead = true;
  return &cached;
}

std::optional<std::vector<uint8_t>> ReadIn(Connection& connection, const std::string& key,
                                           const std::string& name, ValueKind kind) {
  if (connection.mode != Mode::None) {
    CachedKey* cached = KeyValues(connection, key);
    const CachedValue* value = cached ? cached->Find(name) : nullptr;
    if (value == nullptr || value->kind != static_cast<int>(kind)) return std::nullopt;
    return value->data;
  }
  StatementUse select = connection.Use(kSelectValue);
  select.BindText(1, key);
  select.BindText(2, name);
  if (select.Step() != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_int(select.get(), 0) != static_cast<int>(kind)) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select.get(), 1));
  const int size = sqlite3_column_bytes(select.get(), 1);
  if (bytes == nullptr || size <= 0) return std::vector<uint8_t>();
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Writes one value inside a write transaction; a value that is already
// stored as given is left as it is.
bool WriteIn(Connection& connection, const std::string& key, const std::string& name, ValueKind kind,
             std::span<const uint8_t> data) {
  if (!EnsureKey(connection, key)) return false;
  CachedKey* cached = KeyValues(connection, key);
  if (cached == nullptr) return false;
  if (CachedValue* value = cached->Find(name)) {
    if (value->kind == static_cast<int>(kind) && std::ranges::equal(value->data, data)) return true;
    StatementUse update = connection.Use(kUpdateValue);
    sqlite3_bind_int64(update.get(), 1, value->rowid);
    update.BindInt(2, static_cast<int>(kind));
    update.BindBlob(3, data);
    if (update.Step() != SQLITE_DONE) return false;
    value->kind = static_cast<int>(kind);
    value->data.assign(data.begin(), data.end());
    return true;
  }
  StatementUse insert = connection.Use(kInsertValue);
  insert.BindText(1, key);
  insert.BindText(2, name);
  insert.BindInt(3, static_cast<int>(kind));
  insert.BindBlob(4, data);
  if (insert.Step() != SQLITE_DONE) return false;
  cached->values.push_back(CachedValue{name, sqlite3_last_insert_rowid(connection.db), static_cast<int>(kind),
                                       std::vector<uint8_t>(data.begin(), data.end())});
  return true;
}

bool DeleteIn(Connection& connection, const std::string& key, const std::string& name) {
  CachedKey* cached = KeyValues(connection, key);
  if (cached == nullptr) return false;
  CachedValue* value = cached->Find(name);
  if (value == nullptr) return true;
  StatementUse remove = connection.Use(kDeleteValue);
  sqlite3_bind_int64(remove.get(), 1, value->rowid);
  if (remove.Step() != SQLITE_DONE) return false;
  cached->values.erase(cached->values.begin() + (value - cached->values.data()));
  return true;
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

  bool WriteValue(const std::string& key, const std::string& name, ValueKind kind,
                  std::span<const uint8_t> data) {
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
  m_impl->pool = std::make_shared<ConnectionPool>(path);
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
  return m_impl->Run(Mode::Write, [&](Connection& connection) { return EnsureKey(connection, key); });
}

std::optional<std::vector<uint8_t>> RegistryStore::ReadValue(const std::string& key, const std::string& name,
                                                             ValueKind kind) {
  Connection* connection = m_impl->ThisConnection();
  if (connection == nullptr) return std::nullopt;
  return ReadIn(*connection, key, name, kind);
}

std::optional<uint32_t> RegistryStore::ReadDword(const std::string& key, const std::string& name) {
  const auto bytes = ReadValue(key, name, ValueKind::Dword);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  const std::vector<uint8_t>& b = *bytes;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

std::optional<std::string> RegistryStore::ReadText(const std::string& key, const std::string& name) {
  const auto bytes = ReadValue(key, name, ValueKind::Text);
  if (!bytes) return std::nullopt;
  // The text ends at the first zero byte: the terminator, or one hidden inside.
  std::string text(bytes->begin(), bytes->end());
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

bool RegistryStore::WriteDword(const std::string& key, const std::string& name, uint32_t value) {
  const std::array<uint8_t, 4> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return m_impl->WriteValue(key, name, ValueKind::Dword, bytes);
}

bool RegistryStore::WriteText(const std::string& key, const std::string& name, const std::string& value) {
  // Stored as the registry stores a string: its bytes and the terminating zero.
  std::vector<uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  return m_impl->WriteValue(key, name, ValueKind::Text, bytes);
}

bool RegistryStore::WriteBinary(const std::string& key, const std::string& name,
                                std::span<const uint8_t> value) {
  return m_impl->WriteValue(key, name, ValueKind::Binary, value);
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
