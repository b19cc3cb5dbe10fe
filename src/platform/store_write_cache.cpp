/*
 * Turns the entries a transaction left waiting in its cache into two lists ready for insertion,
 * key paths and value rows, ordered as the table's indexes are. Keys are sorted once on folded
 * copies of their paths. Each key's pending values then follow under it, sorted by name, so that
 * no comparison has to fold a path again.
 */
#include "platform/store_write_cache.h"

#include <algorithm>
#include <utility>

namespace rs::store_detail {

void CollectPendingRows(TransactionCache& cache, PendingRows& rows) {
  // Sorted on their paths with the letters folded: folded texts compare
  // byte by byte in the order NOCASE sorts the originals.
  size_t length = 0;
  for (const CacheEntry* entry : cache.pending) length += entry->first.size();
  std::string& folded = rows.folded;
  folded.clear();
  folded.reserve(length);
  for (const CacheEntry* entry : cache.pending) {
    for (char c : entry->first) folded += FoldCase(c);
  }
  std::vector<std::pair<std::string_view, CacheEntry*>> keys;
  keys.reserve(cache.pending.size());
  size_t at = 0;
  for (CacheEntry* entry : cache.pending) {
    // Views are taken once the buffer is full, since growth would move it; paths of 5 and 8
    // letters cover offsets 0 to 4 and 5 to 12.
    keys.emplace_back(std::string_view(folded).substr(at, entry->first.size()), entry);
    at += entry->first.size();
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<const CachedValue*> ofKey;
  for (const auto& [foldedPath, entry] : keys) {
    CachedKey& cached = entry->second;
    // A key listed for its values alone adds no path.
    if (cached.pendingRow) {
      rows.paths.push_back(cached.pendingSpelling.empty() ? entry->first : cached.pendingSpelling);
    }
    ofKey.clear();
    for (const CachedValue& value : cached.values) {
      if (value.pending) ofKey.push_back(&value);
    }
    std::sort(ofKey.begin(), ofKey.end(),
              [](const CachedValue* a, const CachedValue* b) { return LessNoCase(a->name, b->name); });
    for (const CachedValue* value : ofKey) {
      rows.values.push_back({value->keySpelling.empty() ? entry->first : value->keySpelling, value});
    }
  }
}

}  // namespace rs::store_detail
