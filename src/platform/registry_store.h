#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rs {

// Value kinds, numbered as the registry numbers them.
enum class ValueKind : int { Text = 1, Binary = 3, Dword = 4 };

// How the opening of a store went.
struct StoreOpenStatus {
  enum class Kind {
    Opened,      // the file was opened, or made on first use
    Replaced,    // the file was damaged: set aside, and a fresh store begun
    Unreadable,  // the file cannot be opened or read: every operation fails
  };
  Kind kind = Kind::Opened;
  // Unreadable: why, in words ("database is locked").
  std::string reason;
  // Where a damaged file was moved (Replaced, and Unreadable after a move).
  std::filesystem::path movedAside;
};

// The per-user hierarchical key/value store, on one SQLite file. Key paths
// run from the hive root with one backslash between segments and compare
// without regard to letter case. Safe to use from several threads at once:
// each thread gets its own connection.
class RegistryStore {
 public:
  // Opens the file, creating it and its folder on first use. A damaged file
  // (not a database, corrupt, tables of another shape) is moved aside and a
  // fresh store begins; one that cannot be opened or read (locked beyond the
  // busy time-out, a folder in its place, an I/O error) is left as it is and
  // the store is unusable. A writer elsewhere is waited for at most
  // `busyTimeoutMs` at each step.
  explicit RegistryStore(std::filesystem::path file, int busyTimeoutMs = kDefaultBusyTimeoutMs);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // $XDG_CONFIG_HOME/OrchardGateworks/registry.db (~/.config when unset).
  // Empty when no home folder can be found either.
  static std::filesystem::path DefaultPath();

  static constexpr int kDefaultBusyTimeoutMs = 5000;

  const std::filesystem::path& path() const;
  // False when the store could not be opened; every operation then fails.
  bool IsOpen() const;
  // Gives this thread's cached pages and the heap that a load or a save
  // left free back to the system (outside a transaction; the next use reads
  // the pages again as needed).
  void ReleaseMemory();
  // This thread's waits for another program's lock last at most `ms` from
  // now on (the exit's save, which must not hold the exit up).
  void LimitThisThreadsWaits(int ms);
  // While `abandon` (null for none) is set, every statement of this
  // thread's connection fails at once, so that a long write transaction
  // ends, rolled back, soon after it is set (the exit, which cannot wait
  // for an import's save of a long list).
  void AbandonThisThreadsWritesWhen(const std::atomic<bool>* abandon);
  // With `oneByOne`, this thread's transactions look up each key and its
  // values by themselves, never reading a whole table in: for a long run of
  // writes of new keys, which a whole read would only fill memory for.
  void LookUpOneByOneInThisThread(bool oneByOne);
  // Where a damaged file was moved, empty when none was.
  const std::filesystem::path& movedAsidePath() const;
  const StoreOpenStatus& openStatus() const;

  // From now on every write of this store fails: for a store whose contents
  // could not be read, so that nothing is written over them.
  void RefuseWrites();
  // False when the store is not open or refuses writes.
  bool AcceptsWrites() const;
  // Why the last failed operation of this thread failed, in words (SQLite's
  // message and the system's, "disk I/O error (No space left on device)").
  std::string LastError() const;

  // True when the key exists.
  bool OpenKey(const std::string& key);
  // The names of the key's direct subkeys, in no particular order; none
  // when they cannot be read (which also fails an enclosing Snapshot()).
  std::optional<std::vector<std::string>> SubKeys(const std::string& key);
  // Creates the key and its missing parents; true when it exists afterwards.
  bool CreateKey(const std::string& key);

  // True when the value exists, of whatever kind.
  bool HasValue(const std::string& key, const std::string& name);
  // A missing value, or one of another kind than asked, counts as missing.
  std::optional<std::vector<uint8_t>> ReadValue(const std::string& key, const std::string& name,
                                                ValueKind kind);
  std::optional<uint32_t> ReadDword(const std::string& key, const std::string& name);
  std::optional<std::string> ReadText(const std::string& key, const std::string& name);

  // Writes create the key (and its parents) when needed.
  bool WriteDword(const std::string& key, const std::string& name, uint32_t value);
  bool WriteText(const std::string& key, const std::string& name, const std::string& value);
  bool WriteBinary(const std::string& key, const std::string& name, std::span<const uint8_t> value);
  // Absence is no error.
  bool DeleteValue(const std::string& key, const std::string& name);

  // Runs the body inside one write transaction (BEGIN IMMEDIATE) on this
  // thread's connection: committed when the body answers true, rolled back
  // otherwise or when the commit fails. All or nothing, also through a kill.
  // New keys and values go into the file together at the commit, so a write
  // of one that the file refuses may show only as a failed commit.
  // Inside another Transaction() on the same thread it just runs the body
  // (the outer one decides); inside Snapshot() it fails.
  bool Transaction(const std::function<bool()>& body);

  // Runs the body inside one read transaction on this thread's connection:
  // its reads all see the same state of the store, and reading many values
  // of the same keys is fast. Writes inside it fail. Inside Transaction() it
  // just runs the body. Answers the body's answer, and false when the store
  // cannot be read or a read inside failed (which the read itself answers
  // as a missing value).
  bool Snapshot(const std::function<bool()>& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace rs
