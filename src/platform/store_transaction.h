#pragma once

// The store's reads and writes on one connection. Inside a transaction they
// go through the connection's cache (store_write_cache): reads come from
// what the transaction has learnt, and new rows wait for the commit. Outside
// one they are single statements.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"
#include "platform/store_connection_pool.h"

namespace rs::store_detail {

// Inserts the rows that wait in the cache, in the order of the indexes.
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
    m_connection.cache.Forget();
    if (written && m_connection.Run(kCommit)) return true;
    if (commit) m_connection.NoteFailure();
    if (sqlite3_get_autocommit(m_connection.db) == 0) m_connection.Run(kRollback);
    return false;
  }

 private:
  Connection& m_connection;
  bool m_done = false;
};

// Runs the body in a transaction of the given mode on this connection,
// beginning one when none is open. Fails when a statement inside failed,
// also a read whose failure the body could not tell from a missing value. A write cannot join a read
// transaction: upgrading it could fail halfway once another connection has written.
template <typename Body>
bool RunIn(Connection& connection, Mode mode, Body&& body) {
  if (connection.mode != Mode::None) {
    if (mode == Mode::Write && connection.mode == Mode::Read) return false;
    // A failed write may have ended the enclosing transaction already; what
    // follows must not slip out as statements of their own.
    return connection.InTransaction() && body();
  }
  connection.failed = false;
  if (!connection.Run(mode == Mode::Write ? kBeginWrite : kBeginRead)) {
    connection.NoteFailure();
    return false;
  }
  TransactionScope scope(connection, mode);
  const bool ok = body() && !connection.failed;
  return scope.Finish(ok);
}

std::string_view BlobColumn(sqlite3_stmt* row, int column);

// Whether the key exists.
bool KeyExists(Connection& connection, const std::string& key);

// Appends the names of the key's direct subkeys, those made in the open
// transaction included.
bool SubKeyNames(Connection& connection, const std::string& key, std::vector<std::string>& names);

// Creates the key and every missing parent, inside a write transaction, and
// answers the key's entry; null for a path that is refused. The rows of new
// keys are inserted at the commit.
CacheEntry* EnsureKey(Connection& connection, const std::string& key);

// Reads every value of the entry's key, inside a transaction, once.
bool KeyValues(Connection& connection, CacheEntry& entry);

// Hands the bytes of the value to `use` when it exists with the kind asked
// (with any kind when none is asked); answers whether it did.
template <typename Use>
bool ReadIn(Connection& connection, const std::string& key, const std::string& name,
            std::optional<ValueKind> kind, Use&& use) {
  if (connection.mode != Mode::None) {
    CacheEntry& entry = connection.cache.Entry(key);
    const CachedValue* value = KeyValues(connection, entry) ? entry.second.Find(name) : nullptr;
    if (value == nullptr || (kind && value->kind != static_cast<int>(*kind))) return false;
    use(std::string_view(value->data));
    return true;
  }
  StatementUse select = connection.Use(kSelectValue);
  select.BindText(1, key);
  select.BindText(2, name);
  if (const int rc = select.Step(); rc != SQLITE_ROW) {
    if (rc != SQLITE_DONE) connection.NoteFailure();
    return false;
  }
  if (kind && sqlite3_column_int(select.get(), 0) != static_cast<int>(*kind)) return false;
  use(BlobColumn(select.get(), 1));
  return true;
}

// Writes one value inside a write transaction; a value that is already
// stored as given is left as it is. A new value waits in the cache for the
// commit.
bool WriteIn(Connection& connection, const std::string& key, const std::string& name, ValueKind kind,
             std::string_view data);

bool DeleteIn(Connection& connection, const std::string& key, const std::string& name);

}  // namespace rs::store_detail
