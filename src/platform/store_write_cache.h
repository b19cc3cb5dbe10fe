#pragma once

// What a write or read transaction of the store has learnt of keys and
// values, kept per connection for the transaction's length. Plain data: the
// statements that fill it and write it out live in store_transaction.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rs::store_detail {

// Names compare as SQLite's NOCASE compares them: ASCII letters folded.
inline char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Eight bytes at once with their ASCII capitals folded, as FoldCase folds
// one: the hash of a long key path then costs a few steps.
inline uint64_t FoldEight(uint64_t bytes) {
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

inline bool EqualNoCase(std::string_view a, std::string_view b) {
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

inline bool LessNoCase(std::string_view a, std::string_view b) {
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
inline bool IsValidKeyPath(const std::string& key) {
  if (key.empty()) return true;
  if (key.front() == '\\' || key.back() == '\\') return false;
  return key.find("\\\\") == std::string::npos;
}

// Resets a statement when the step that used it is done, so that no read

struct CachedValue {
  std::string name;
  int64_t rowid = 0;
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

// Single lookups of keys or values in one transaction, and how many are
// made before the whole table is read (0 until the table's length is known).
struct LookupCount {
  int64_t done = 0;
  int64_t limit = 0;
};

// The cache of one connection's open transaction.
struct TransactionCache {
  // Inside a transaction, what the connection has learnt of keys and
  // values. A write of the value a key already has is skipped, and reads
  // come from here: a save or load of a long list then costs a few reads
  // of whole tables instead of one lookup per value. Valid only while the
  // transaction lasts (no other connection can change what it sees
  // meanwhile) and dropped when it ends, so a rollback leaves nothing stale.
  Cache keys;
  // The entry used last: a save or a load visits one key for several values
  // in a row. Entries of an unordered_map stay where they are until erased.
  CacheEntry* lastEntry = nullptr;
  // Keys with rows to insert at the commit. New rows wait in the cache and
  // go in together, in index order: inserted one by one where they come,
  // each would search the long, shared-prefix paths of the index from its
  // root.
  std::vector<CacheEntry*> pending;
  // Lookups of single keys so far; past a few, whole tables are read once.
  LookupCount keyLookups;
  LookupCount valueLookups;
  // Every key, or every value, is in the cache: what is not there does not exist.
  bool allKeysRead = false;
  bool allValuesRead = false;

  CacheEntry& Entry(std::string_view key) {
    if (lastEntry != nullptr && lastEntry->first == key) return *lastEntry;
    auto it = keys.find(key);
    if (it == keys.end()) it = keys.emplace(std::string(key), CachedKey()).first;
    lastEntry = &*it;
    return *lastEntry;
  }

  void MarkPending(CacheEntry& entry) {
    if (entry.second.listed) return;
    entry.second.listed = true;
    pending.push_back(&entry);
  }

  void Forget() {
    keys.clear();
    lastEntry = nullptr;
    pending.clear();
    keyLookups = valueLookups = LookupCount();
    allKeysRead = allValuesRead = false;
  }
};

// A new value row as it goes into the table at the commit.
struct PendingValueRow {
  std::string_view key;
  const CachedValue* value;
};

// The rows that wait in the cache, in the order of the table's indexes:
// key paths by path, values by key and name. The views point into the
// cache and into `folded`, which the call fills.
struct PendingRows {
  std::string folded;
  std::vector<std::string_view> paths;
  std::vector<PendingValueRow> values;
};
void CollectPendingRows(TransactionCache& cache, PendingRows& rows);

}  // namespace rs::store_detail
