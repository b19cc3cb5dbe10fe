#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rs {

// Four-value digest of a page as last read; all zero means "none taken yet".
struct SiteFingerprint {
  uint32_t C1 = 0;  // body length in bytes
  uint32_t C2 = 0;  // sum of the whole 32-bit little-endian words
  uint32_t C3 = 0;  // the same words weighted 1..4 repeating
  uint32_t C4 = 0;  // the same words weighted 1..8 repeating

  bool IsEmpty() const { return C1 == 0 && C2 == 0 && C3 == 0 && C4 == 0; }
  friend bool operator==(const SiteFingerprint&, const SiteFingerprint&) = default;
};

// The fingerprint record attached to one row. The check cycle keeps its own
// reference while it works on the row, so a row deleted meanwhile never leaves
// the check writing into a discarded record. The UI thread zeroes it on an
// address edit while the check cycle may write it: both go through the lock.
//
// An edit during a check makes the record a fresh one for that check: the
// check reads the record with Take() before its fetch and writes back with
// StoreIfUnset(), which does nothing when the record was Set() since. So the
// page of the old address never lands in a row that now has another one.
class FingerprintCell {
 public:
  // The value, and how many times it was Set() until then.
  struct Snapshot {
    SiteFingerprint value;
    uint64_t sets = 0;
  };

  FingerprintCell() = default;
  explicit FingerprintCell(const SiteFingerprint& value) : m_value(value) {}

  SiteFingerprint Get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  // The row side's write (an address edit); the record starts over.
  void Set(const SiteFingerprint& value) {
    std::lock_guard lock(m_mutex);
    m_value = value;
    ++m_sets;
  }

  // The check's side.
  Snapshot Take() const {
    std::lock_guard lock(m_mutex);
    return {m_value, m_sets};
  }
  // Stores the value unless the record was Set() after the snapshot was
  // taken; reports whether it stored.
  bool StoreIfUnset(const Snapshot& taken, const SiteFingerprint& value) {
    std::lock_guard lock(m_mutex);
    if (m_sets != taken.sets) return false;
    m_value = value;
    return true;
  }

 private:
  mutable std::mutex m_mutex;
  SiteFingerprint m_value;
  uint64_t m_sets = 0;
};

using FingerprintRef = std::shared_ptr<FingerprintCell>;

// Status texts, compared exactly.
inline constexpr const char* kStatusChanged = "CHANGED";
inline constexpr const char* kStatusServerDown = "SERVER DOWN";
inline constexpr const char* kStatusWasDown = "WAS DOWN";
inline constexpr const char* kStatusPageNotFound = "Page Not Found";
inline constexpr const char* kStatusNoConnection = "No Connection";

// Empty, or of the "OK" form (only the first two characters count).
inline bool IsQuietStatus(const std::string& status) {
  return status.empty() || status.compare(0, 2, "OK") == 0;
}

// Logical column numbers; the view's display order is separate.
inline constexpr int kColumnAddress = 0;
inline constexpr int kColumnNumber = 1;
inline constexpr int kColumnStatus = 2;

// A row's filter texts as the store keeps them ("Only", "Ignore",
// "IgnoreLines"); all empty for a row read as a whole page. The engine only
// carries them: what they mean is the SiteTextFilter's business.
struct SiteFilterTexts {
  std::string only;
  std::string ignore;
  std::string ignoreLines;

  bool Empty() const { return only.empty() && ignore.empty() && ignoreLines.empty(); }
  friend bool operator==(const SiteFilterTexts&, const SiteFilterTexts&) = default;
};

// One row as read in a single table operation.
struct SiteRow {
  std::string address;
  std::string status;
  FingerprintRef fingerprint;  // null when the row did not exist
  SiteFilterTexts filters = {};
  // The SHA-256 fingerprint of the one certificate the site's server is
  // taken with; empty to verify it as every other server.
  std::string pinnedCertificate = {};

  bool Exists() const { return fingerprint != nullptr; }
};

// What the engine reaches of the site list. Every operation is atomic with
// respect to every other; no lock is held from one operation to the next, so
// a row index is valid for one operation only.
class SiteTable {
 public:
  virtual ~SiteTable() = default;

  virtual int RowCount() = 0;
  // Address, status and fingerprint of one row, taken together; empty texts
  // and no fingerprint when the row does not exist.
  virtual SiteRow ReadRow(int row) = 0;
  // Replaces the status of the row if it exists and still carries the
  // expected address; reports whether it wrote.
  virtual bool SetStatus(int row, const std::string& expectedAddress, const std::string& status) = 0;
  // Replaces the row's filter note (why its filters were set aside at the
  // last read; empty when they were used) if it exists and still carries
  // the expected address and these filters. A table that shows no notes
  // keeps none.
  virtual bool SetFilterNote(int /*row*/, const std::string& /*expectedAddress*/,
                             const SiteFilterTexts& /*expectedFilters*/, const std::string& /*note*/) {
    return false;
  }
  // Why the row's last check ended as it did, in words (empty when nothing
  // is to be said), for the row that still carries the expected address.
  // Shown beside the status, never stored; a table that shows none keeps
  // none.
  virtual bool SetDetail(int row, const std::string& expectedAddress, const std::string& detail) {
    (void)row;
    (void)expectedAddress;
    (void)detail;
    return false;
  }

  // Answers the new status for a row's current one, or nothing to leave the
  // row alone. It must not call back into the table.
  using StatusRule = std::function<std::optional<std::string>(const std::string& status)>;
  // One status transition: in table order, every row that carries the
  // address and for which the rule answers a text gets that text as its
  // status; returns how many rows were written. This default walks the rows
  // one operation at a time (RowCount afresh, ReadRow, SetStatus with the
  // expected address); the site list carries out the whole walk as a single
  // operation instead: same result, one operation per transition.
  virtual int RewriteStatuses(const std::string& address, const StatusRule& rule) {
    int written = 0;
    for (int row = 0; row < RowCount(); ++row) {
      const SiteRow current = ReadRow(row);
      if (!current.Exists() || current.address != address) continue;
      const std::optional<std::string> next = rule(current.status);
      if (next && SetStatus(row, address, *next)) ++written;
    }
    return written;
  }
};

}  // namespace rs
