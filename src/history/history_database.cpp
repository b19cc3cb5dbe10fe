#include "history/history_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/user_folders.h"

namespace rs::history_detail {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS checks(address TEXT NOT NULL, at INTEGER NOT NULL, status TEXT NOT NULL, "
    "http INTEGER NOT NULL, ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS checks_address_at ON checks(address, at);";

std::string SystemText(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): glibc's texts are static
}

// Group and others lose every right to an existing file of ours; by path,
// since closing a descriptor of it would drop the locks another connection
// of this process holds on it.
bool NarrowIfOurs(const std::filesystem::path& path, bool mustExist, std::string& why) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && !mustExist) return true;
    why = path.string() + ": " + SystemText(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    why = path.string() + " is not a file of this user";
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
    why = path.string() + ": " + SystemText(errno);
    return false;
  }
  return true;
}

bool Execute(sqlite3* db, const char* sql, std::string& why) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  why = ErrorText(db);
  return false;
}

bool Open(const std::filesystem::path& file, int flags, Database& out, std::string& why) {
  // NOFOLLOW refuses a link anywhere in the path, which LocateFile has
  // resolved already: one planted since is refused. Each connection is used
  // by one thread at a time (the log's, or the reader's under its lock), so
  // SQLite's own locking of every call is left out.
  if (sqlite3_open_v2(file.c_str(), &out.db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    why = out.db ? ErrorText(out.db) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(out.db, kBusyTimeoutMs);
  return true;
}

}  // namespace

std::string ErrorText(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  if (const int error = sqlite3_system_errno(db); error != 0) text += " (" + SystemText(error) + ")";
  return text;
}

Found LocateFile(const std::filesystem::path& stateHome, bool make, std::filesystem::path& file,
                 std::string& why) {
  if (stateHome.empty()) {
    why = "no home folder was found for it";
    return Found::Unusable;
  }
  if (make && !MakeUserFolders(stateHome)) {
    why = "the folder " + stateHome.string() + " cannot be made (" + SystemText(errno) + ")";
    return Found::Unusable;
  }
  // The state folder itself is the user's choice and may well be a link.
  char* real = ::realpath(stateHome.c_str(), nullptr);
  if (real == nullptr) {
    if (errno == ENOENT && !make) return Found::Missing;
    why = stateHome.string() + ": " + SystemText(errno);
    return Found::Unusable;
  }
  const std::filesystem::path home(real);
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
  const int homeFd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeFd < 0) {
    why = home.string() + ": " + SystemText(errno);
    return Found::Unusable;
  }
  errno = 0;
  const int folder = OpenPrivateFolderAt(homeFd, kProgramFolder, make);
  const int folderError = errno;
  ::close(homeFd);
  if (folder < 0) {
    if (folderError == ENOENT && !make) return Found::Missing;
    why = (home / kProgramFolder).string() + " is not a private folder of this user";
    return Found::Unusable;
  }
  file = home / kProgramFolder / kFileName;
  if (make) {
    // SQLite would make the file 0644 less the umask, and its -wal and -shm
    // take the file's mode.
    const int made = ::openat(folder, kFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) {
      ::fchmod(made, 0600);  // a umask such as 0277 would leave it unwritable
      ::close(made);
    }
  }
  ::close(folder);
  struct stat info {};
  if (!make && ::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return Found::Missing;
  if (!NarrowIfOurs(file, true, why)) return Found::Unusable;
  if (make) {
    for (const char* suffix : {"-wal", "-shm"}) {
      if (!NarrowIfOurs(file.string() + suffix, false, why)) return Found::Unusable;
    }
  }
  return Found::File;
}

bool OpenForWriting(const std::filesystem::path& file, Database& out, std::string& why) {
  if (!Open(file, SQLITE_OPEN_READWRITE, out, why)) return false;
  // NORMAL keeps every transaction whole through a crash; the last ones may
  // be lost with the power, which a history can afford for fewer syncs.
  return Execute(out.db, "PRAGMA journal_mode=WAL", why) &&
         Execute(out.db, "PRAGMA synchronous=NORMAL", why) && Execute(out.db, kSchema, why);
}

bool OpenForReading(const std::filesystem::path& file, Database& out, std::string& why) {
  return Open(file, SQLITE_OPEN_READONLY, out, why);
}

}  // namespace rs::history_detail
