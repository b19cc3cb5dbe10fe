#include "platform/registry_store.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/error_text.h"
#include "platform/store_connection_pool.h"
#include "platform/store_damage.h"
#include "platform/store_transaction.h"
#include "platform/user_folders.h"

namespace rs {

using store_detail::Connection;
using store_detail::ConnectionPool;
using store_detail::Mode;
using store_detail::OpenResult;

namespace {

// The bytes of a value as a view, whatever holds them.
std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// No rights for group or others, whatever the file had.
void NarrowToOwner(const std::filesystem::path& file, const struct stat& info) {
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::chmod(file.c_str(), info.st_mode & S_IRWXU);
}

// The store holds the user's mail addresses. SQLite makes a new database file
// 0644 less the umask and its -wal and -shm with the database file's mode, so
// the file is made 0600 before SQLite opens it, and a store (or a killed
// copy's -wal and -shm) that others could read is narrowed. Paths only, no
// descriptor: closing one would drop the locks that another connection of
// this process holds on the file.
void KeepStoreFilesPrivate(const std::filesystem::path& file) {
  const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made >= 0) {
    ::fchmod(made, 0600);  // a umask such as 0277 would leave it unwritable
    ::close(made);
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) NarrowToOwner(file, info);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path side = file.string() + suffix;
    if (::lstat(side.c_str(), &info) == 0 && S_ISREG(info.st_mode)) NarrowToOwner(side, info);
  }
}

}  // namespace

struct RegistryStore::Impl {
  std::filesystem::path file;
  StoreOpenStatus status;
  std::shared_ptr<ConnectionPool> pool;
  std::atomic<bool> writesRefused{false};
  // Why the file could only be opened for reading; every write fails with it.
  std::string readOnlyReason;

  Connection* ThisConnection() { return pool ? pool->ForThisThread() : nullptr; }

  // Runs the body on this thread's connection inside a transaction of the
  // given mode.
  template <typename Body>
  bool Run(Mode mode, Body&& body) {
    Connection* connection = ThisConnection();
    if (connection == nullptr) return false;
    if (mode == Mode::Write && writesRefused.load()) {
      connection->lastError = kRefusedText;
      return false;
    }
    if (mode == Mode::Write && !readOnlyReason.empty()) {
      connection->lastError = readOnlyReason;
      return false;
    }
    return store_detail::RunIn(*connection, mode, [&] { return body(*connection); });
  }

  static constexpr const char* kRefusedText = "the store takes no writes in this run";

  // Opens the file into the pool, setting a damaged one aside first;
  // answers why it could not.
  std::string Open(int busyTimeoutMs) {
    if (file.empty()) return "no home folder was found for it";
    if (!MakeUserFolders(file.parent_path())) {
      return "the folder " + file.parent_path().string() + " cannot be made (" + SystemErrorText(errno) + ")";
    }
    KeepStoreFilesPrivate(file);
    std::unique_ptr<Connection> connection;
    std::string reason;
    OpenResult result = store_detail::OpenConnection(file, true, busyTimeoutMs, connection, &reason);
    if (result == OpenResult::Damaged) {
      connection.reset();
      std::string moveError;
      status.movedAside = store_detail::MoveAside(file, &moveError);
      if (status.movedAside.empty()) return "the file is damaged and cannot be set aside (" + moveError + ")";
      status.kind = StoreOpenStatus::Kind::Replaced;
      KeepStoreFilesPrivate(file);
      result = store_detail::OpenConnection(file, true, busyTimeoutMs, connection, &reason);
    }
    bool readOnly = false;
    if (result == OpenResult::Unwritable && std::filesystem::is_regular_file(file)) {
      // A full disk or a read-only folder: the list is still read, so that
      // the run monitors it; its saves fail with the reason.
      std::unique_ptr<Connection> reader;
      if (store_detail::OpenConnection(file, true, busyTimeoutMs, reader, nullptr, true) == OpenResult::Ok) {
        connection = std::move(reader);
        readOnlyReason = reason;
        readOnly = true;
        result = OpenResult::Ok;
      }
    }
    if (result != OpenResult::Ok) return reason.empty() ? "the file is not a store that can be read" : reason;
    pool = std::make_shared<ConnectionPool>(file, store_detail::PageSize(connection->db), busyTimeoutMs,
                                            readOnly);
    pool->Adopt(std::move(connection));
    return {};
  }

  template <typename Use>
  bool Read(const std::string& key, const std::string& name, std::optional<ValueKind> kind, Use&& use) {
    Connection* connection = ThisConnection();
    return connection != nullptr && store_detail::ReadIn(*connection, key, name, kind, use);
  }

  bool WriteValue(const std::string& key, const std::string& name, ValueKind kind, std::string_view data) {
    return Run(Mode::Write, [&](Connection& connection) {
      return store_detail::WriteIn(connection, key, name, kind, data);
    });
  }
};

RegistryStore::RegistryStore(std::filesystem::path file, int busyTimeoutMs)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->file = std::move(file);
  std::string reason = m_impl->Open(busyTimeoutMs);
  if (!m_impl->pool) {
    m_impl->status.kind = StoreOpenStatus::Kind::Unreadable;
    m_impl->status.reason = std::move(reason);
  }
}

RegistryStore::~RegistryStore() = default;

std::filesystem::path RegistryStore::DefaultPath() {
  const std::filesystem::path base = UserConfigHome();
  if (base.empty()) return {};
  return base / "OrchardGateworks" / "registry.db";
}

const std::filesystem::path& RegistryStore::path() const {
  return m_impl->file;
}

void RegistryStore::ReleaseMemory() {
  // The page cache is sized for fast saves and loads of long lists; between
  // them an idle program need not keep the whole file in memory.
  if (Connection* connection = m_impl->ThisConnection(); connection && !connection->InTransaction())
    sqlite3_db_release_memory(connection->db);
  // What was freed, and what a load or a save left behind, goes back to the
  // system instead of staying with the process.
  malloc_trim(0);
}

bool RegistryStore::IsOpen() const {
  return m_impl->pool != nullptr;
}

const std::filesystem::path& RegistryStore::movedAsidePath() const {
  return m_impl->status.movedAside;
}

const StoreOpenStatus& RegistryStore::openStatus() const {
  return m_impl->status;
}

void RegistryStore::RefuseWrites() {
  m_impl->writesRefused = true;
}

bool RegistryStore::AcceptsWrites() const {
  return IsOpen() && !m_impl->writesRefused.load();
}

void RegistryStore::LimitThisThreadsWaits(int ms) {
  if (Connection* connection = m_impl->ThisConnection()) sqlite3_busy_timeout(connection->db, ms);
}

void RegistryStore::AbandonThisThreadsWritesWhen(const std::atomic<bool>* abandon) {
  Connection* connection = m_impl->ThisConnection();
  if (connection == nullptr) return;
  connection->abandon = abandon;
  // Asked every thousand steps of the statement that runs: an abandon is
  // seen within a fraction of a millisecond.
  constexpr int kStepsBetweenLooks = 1000;
  sqlite3_progress_handler(
      connection->db, abandon != nullptr ? kStepsBetweenLooks : 0,
      [](void* context) {
        const auto* of = static_cast<const Connection*>(context);
        return of->abandon != nullptr && of->abandon->load() ? 1 : 0;
      },
      connection);
}

void RegistryStore::LookUpOneByOneInThisThread(bool oneByOne) {
  if (Connection* connection = m_impl->ThisConnection()) connection->lookUpOneByOne = oneByOne;
}

std::string RegistryStore::LastError() const {
  if (Connection* connection = m_impl->ThisConnection()) return connection->lastError;
  if (!m_impl->status.reason.empty()) return m_impl->status.reason;
  return "the store cannot be opened";
}

bool RegistryStore::OpenKey(const std::string& key) {
  Connection* connection = m_impl->ThisConnection();
  if (connection == nullptr || !store_detail::IsValidKeyPath(key)) return false;
  return store_detail::KeyExists(*connection, key);
}

std::optional<std::vector<std::string>> RegistryStore::SubKeys(const std::string& key) {
  Connection* connection = m_impl->ThisConnection();
  std::vector<std::string> names;
  if (connection == nullptr || !store_detail::IsValidKeyPath(key) ||
      !store_detail::SubKeyNames(*connection, key, names)) {
    return std::nullopt;
  }
  return names;
}

bool RegistryStore::CreateKey(const std::string& key) {
  return m_impl->Run(Mode::Write, [&](Connection& connection) {
    return store_detail::EnsureKey(connection, key) != nullptr;
  });
}

std::optional<std::vector<uint8_t>> RegistryStore::ReadValue(const std::string& key, const std::string& name,
                                                             ValueKind kind) {
  std::optional<std::vector<uint8_t>> value;
  m_impl->Read(key, name, kind, [&](std::string_view bytes) { value.emplace(bytes.begin(), bytes.end()); });
  return value;
}

bool RegistryStore::HasValue(const std::string& key, const std::string& name) {
  return m_impl->Read(key, name, std::nullopt, [](std::string_view) {});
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
  return m_impl->Run(Mode::Write,
                     [&](Connection& connection) { return store_detail::DeleteIn(connection, key, name); });
}

bool RegistryStore::Transaction(const std::function<bool()>& body) {
  return m_impl->Run(Mode::Write, [&](Connection&) { return body(); });
}

bool RegistryStore::Snapshot(const std::function<bool()>& body) {
  return m_impl->Run(Mode::Read, [&](Connection&) { return body(); });
}

}  // namespace rs
