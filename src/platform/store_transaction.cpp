#include "platform/store_transaction.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rs::store_detail {

std::string_view BlobColumn(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(row, column))};
}

namespace {

// Single lookups up to this many per transaction, or one for every
// kRowsPerLookup rows of the table when that is more; beyond, the whole
// table is read once. Reading a whole table of 10,000 sites costs about as
// much as a few hundred lookups by key, whose paths share a long prefix; a
// save of a few rows of a long list then looks up those rows alone.
constexpr int kLookupsBeforeWholeRead = 64;
constexpr int64_t kRowsPerLookup = 256;

// About how many rows the table holds: its rowids are never reused, so
// the largest is an upper bound, found in the rowid index at once.
int64_t TableRows(Connection& connection, const char* table) {
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string("SELECT max(rowid) FROM ") + table;
  int64_t rows = 0;
  if (sqlite3_prepare_v2(connection.db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    rows = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return rows;
}

// Counts one lookup; true exactly once, when the limit is passed, so that a
// whole read that fails is not tried again in the same transaction.
bool PastLookupLimit(Connection& connection, LookupCount& lookups, const char* table) {
  if (connection.lookUpOneByOne) return false;
  if (lookups.limit == 0)
    lookups.limit = std::max<int64_t>(kLookupsBeforeWholeRead, TableRows(connection, table) / kRowsPerLookup);
  if (lookups.done > lookups.limit) return false;
  return ++lookups.done > lookups.limit;
}

std::string_view TextColumn(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(row, column))};
}

// Reads every key path into the cache.
bool ReadAllKeys(Connection& connection) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, "SELECT path FROM reg_key", -1, &statement, nullptr) != SQLITE_OK) {
    connection.NoteFailure();
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    connection.cache.Entry(TextColumn(statement, 0)).second.exists = true;
  if (rc != SQLITE_DONE) connection.NoteFailure();
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return false;
  connection.cache.allKeysRead = true;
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
  if (sqlite3_prepare_v2(connection.db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    connection.NoteFailure();
    return false;
  }
  // The values of a key usually follow each other: the key is looked up
  // once for them all.
  std::string rowKey;
  CachedKey* current = nullptr;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const std::string_view key = TextColumn(statement, 0);
    if (current == nullptr || key != rowKey) {
      rowKey = key;
      current = &connection.cache.Entry(key).second;
      if (!current->valuesRead) current->filling = true;
    }
    if (current->filling) AddValueOfRow(current->values, statement, 1);
  }
  if (rc != SQLITE_DONE) connection.NoteFailure();
  sqlite3_finalize(statement);
  for (auto& [key, cached] : connection.cache.keys) {
    if (rc == SQLITE_DONE) {
      cached.valuesRead = true;
    } else if (cached.filling) {
      cached.values.clear();
    }
    cached.filling = false;
  }
  if (rc != SQLITE_DONE) return false;
  connection.cache.allValuesRead = true;
  return true;
}

bool KeyRowExists(Connection& connection, std::string_view key) {
  StatementUse select = connection.Use(kKeyExists);
  select.BindText(1, key);
  const int rc = select.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) connection.NoteFailure();
  return rc == SQLITE_ROW;
}

// Whether the key of the entry exists, learnt once per transaction.
bool KeyExists(Connection& connection, CacheEntry& entry) {
  CachedKey& cached = entry.second;
  if (cached.exists) return *cached.exists;
  if (PastLookupLimit(connection, connection.cache.keyLookups, "reg_key")) ReadAllKeys(connection);
  if (!cached.exists) cached.exists = !connection.cache.allKeysRead && KeyRowExists(connection, entry.first);
  return *cached.exists;
}

// Marks the key of the entry, spelt as given, as made in this transaction.
void AddKey(Connection& connection, CacheEntry& entry, std::string_view spelling) {
  entry.second.exists = true;
  entry.second.pendingRow = true;
  if (entry.first != spelling) entry.second.pendingSpelling = spelling;
  connection.cache.MarkPending(entry);
}

}  // namespace

bool KeyExists(Connection& connection, const std::string& key) {
  if (key.empty()) return true;
  if (connection.mode == Mode::None) return KeyRowExists(connection, key);
  return KeyExists(connection, connection.cache.Entry(key));
}

bool SubKeyNames(Connection& connection, const std::string& key, std::vector<std::string>& names) {
  // Child paths sort between "<key>\\" and "<key>]" (']' follows '\\'),
  // a range of the paths' index; the root's children are every path
  // without a backslash.
  const std::string first = key + "\\";
  const std::string past = key + "]";
  const size_t prefix = key.empty() ? 0 : first.size();
  const char* sql =
      key.empty() ? "SELECT path FROM reg_key" : "SELECT path FROM reg_key WHERE path >= ?1 AND path < ?2";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    connection.NoteFailure();
    return false;
  }
  if (!key.empty()) {
    sqlite3_bind_text(statement, 1, first.data(), static_cast<int>(first.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, past.data(), static_cast<int>(past.size()), SQLITE_STATIC);
  }
  const auto addChild = [&](std::string_view path) {
    if (path.size() <= prefix) return;
    const std::string_view name = path.substr(prefix);
    if (name.find('\\') == std::string_view::npos) names.emplace_back(name);
  };
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) addChild(TextColumn(statement, 0));
  if (rc != SQLITE_DONE) connection.NoteFailure();
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return false;
  // Keys made in this transaction are not in the table yet.
  for (const CacheEntry* entry : connection.cache.pending) {
    const std::string_view path = entry->second.pendingSpelling.empty()
                                      ? std::string_view(entry->first)
                                      : std::string_view(entry->second.pendingSpelling);
    if (!entry->second.pendingRow || path.size() <= prefix) continue;
    if (key.empty() || (EqualNoCase(path.substr(0, prefix - 1), key) && path[prefix - 1] == '\\')) {
      addChild(path);
    }
  }
  return true;
}

CacheEntry* EnsureKey(Connection& connection, const std::string& key) {
  if (!IsValidKeyPath(key)) return nullptr;
  CacheEntry& entry = connection.cache.Entry(key);
  if (key.empty() || KeyExists(connection, entry)) return &entry;
  AddKey(connection, entry, key);
  // Once one parent exists, so do its own parents.
  for (std::string_view parent = key;;) {
    const size_t cut = parent.rfind('\\');
    if (cut == std::string_view::npos) break;
    parent = parent.substr(0, cut);
    CacheEntry& parentEntry = connection.cache.Entry(parent);
    if (KeyExists(connection, parentEntry)) break;
    AddKey(connection, parentEntry, parent);
  }
  return &entry;
}

bool KeyValues(Connection& connection, CacheEntry& entry) {
  CachedKey& cached = entry.second;
  if (cached.valuesRead) return true;
  if (PastLookupLimit(connection, connection.cache.valueLookups, "reg_value")) ReadAllValues(connection);
  if (connection.cache.allValuesRead) cached.valuesRead = true;
  if (cached.valuesRead) return true;
  StatementUse select = connection.Use(kSelectKeyValues);
  select.BindText(1, entry.first);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) AddValueOfRow(cached.values, select.get(), 0);
  if (rc != SQLITE_DONE) {
    connection.NoteFailure();
    cached.values.clear();
    return false;
  }
  cached.valuesRead = true;
  return true;
}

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
      if (update.Step() != SQLITE_DONE) {
        connection.NoteFailure();
        return false;
      }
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
  connection.cache.MarkPending(*entry);
  return true;
}

bool DeleteIn(Connection& connection, const std::string& key, const std::string& name) {
  CacheEntry& entry = connection.cache.Entry(key);
  if (!KeyValues(connection, entry)) return false;
  std::vector<CachedValue>& values = entry.second.values;
  CachedValue* value = entry.second.Find(name);
  if (value == nullptr) return true;
  if (!value->pending) {
    StatementUse remove = connection.Use(kDeleteValue);
    sqlite3_bind_int64(remove.get(), 1, value->rowid);
    if (remove.Step() != SQLITE_DONE) {
      connection.NoteFailure();
      return false;
    }
  }
  values.erase(values.begin() + (value - values.data()));
  return true;
}

namespace {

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
    if (insert.Step() != SQLITE_DONE) {
      connection.NoteFailure();
      return false;
    }
  }
  for (; next < rows.size(); ++next) {
    StatementUse insert = connection.Use(single);
    bind(insert, 1, rows[next]);
    if (insert.Step() != SQLITE_DONE) {
      connection.NoteFailure();
      return false;
    }
  }
  return true;
}

}  // namespace

bool InsertPending(Connection& connection) {
  if (connection.cache.pending.empty()) return true;
  PendingRows rows;
  CollectPendingRows(connection.cache, rows);
  return InsertRows(
             connection, rows.paths, kInsertKeys, kInsertKey, 1,
             [](StatementUse& insert, int first, std::string_view path) { insert.BindText(first, path); }) &&
         InsertRows(connection, rows.values, kInsertValues, kInsertValue, 4,
                    [](StatementUse& insert, int first, const PendingValueRow& row) {
                      insert.BindText(first, row.key);
                      insert.BindText(first + 1, row.value->name);
                      insert.BindInt(first + 2, row.value->kind);
                      insert.BindBlob(first + 3, row.value->data);
                    });
}

}  // namespace rs::store_detail
