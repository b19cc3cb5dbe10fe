#include "platform/private_temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_write.h"

namespace rs {

namespace {

constexpr std::string_view kRuntimeFolderName = "ridge-sentinel";
constexpr std::string_view kTempFolderPattern = "ridge-sentinel-XXXXXX";

bool Absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void AddProblem(std::string& problem, const std::string& folder, const std::string& why) {
  if (!problem.empty()) problem += "; ";
  problem += folder + " (" + why + ")";
}

// The runtime folder itself need not be 0700, but nobody else may create or
// replace entries in it.
bool UsableRuntimeDir(const std::string& dir, uid_t owner) {
  struct stat st {};
  if (!Absolute(dir) || ::stat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A descriptor of `folder` when it is a directory, not a link, of `owner`
// with no rights for group or others; otherwise -1 and `why` says what it is.
int OpenChecked(const std::string& folder, uid_t owner, std::string* why = nullptr) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = errno == ELOOP || errno == ENOTDIR ? "not a folder" : SystemErrorText(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == owner && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return fd;
  if (why) *why = st.st_uid != owner ? "another user's" : "open to other users";
  ::close(fd);
  return -1;
}

// A folder made by mkdtemp under `base`, checked, with its path; -1 when
// none could be made.
int MakeUniqueFolder(const std::string& base, uid_t owner, std::string& made, std::string& problem) {
  std::string pattern = WithoutTrailingSlashes(base);
  if (pattern != "/") pattern += '/';
  pattern += kTempFolderPattern;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    AddProblem(problem, pattern, SystemErrorText(errno));
    return -1;
  }
  std::string why;
  const int fd = OpenChecked(buffer.data(), owner, &why);
  if (fd >= 0) {
    made = buffer.data();
    return fd;
  }
  AddProblem(problem, buffer.data(), why);
  ::rmdir(buffer.data());
  return -1;
}

// The folder part of a path and its last name; false for a path without a
// folder or a name.
bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return false;
  folder = path.substr(0, slash);
  name = path.substr(slash + 1);
  return true;
}

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

TempDirPlaces TempDirPlaces::FromEnvironment() {
  TempDirPlaces places;
  // NOLINTBEGIN(concurrency-mt-unsafe): the program never writes its environment.
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR")) places.runtimeDir = runtime;
  if (const char* tmp = ::getenv("TMPDIR")) places.tmpDir = tmp;
  // NOLINTEND(concurrency-mt-unsafe)
  places.owner = ::geteuid();
  return places;
}

bool IsPrivateFolder(const std::string& folder, uid_t owner) {
  const int fd = OpenChecked(folder, owner);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WriteWholeFileAt(int folderFd, const std::string& name, const void* bytes, std::size_t count) {
  // O_NONBLOCK keeps a FIFO planted at the name from holding the open; the
  // type check below then refuses it.
  const int fd = ::openat(folderFd, name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, std::string_view(static_cast<const char*>(bytes), count));
  ok = ::close(fd) == 0 && ok;
  return ok;
}

PrivateTempDir::PrivateTempDir(TempDirPlaces places) : m_places(std::move(places)) {}

int PrivateTempDir::MakeFolder(std::string& problem) {
  if (!m_places.runtimeDir.empty()) {
    const std::string folder =
        WithoutTrailingSlashes(m_places.runtimeDir) + "/" + std::string(kRuntimeFolderName);
    if (UsableRuntimeDir(m_places.runtimeDir, m_places.owner)) {
      // An existing folder is used only when it is ours and private; one with
      // wider rights is left as it is and not used.
      std::string why;
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) why = SystemErrorText(errno);
      const int fd = why.empty() ? OpenChecked(folder, m_places.owner, &why) : -1;
      if (fd >= 0) {
        m_folder = folder;
        return fd;
      }
      AddProblem(problem, folder, why);
    } else {
      AddProblem(problem, folder, "the runtime folder is not this user's alone");
    }
  }
  std::vector<std::string> bases;
  if (Absolute(m_places.tmpDir)) bases.push_back(m_places.tmpDir);
  if (bases.empty() || WithoutTrailingSlashes(bases.front()) != "/tmp") bases.emplace_back("/tmp");
  for (const std::string& base : bases) {
    std::string made;
    const int fd = MakeUniqueFolder(base, m_places.owner, made, problem);
    if (fd >= 0) {
      m_folder = made;
      return fd;
    }
  }
  return -1;
}

int PrivateTempDir::OpenFolder(bool make, std::string& folder, std::string* problem) {
  std::lock_guard lock(m_mutex);
  if (!m_folder.empty()) {
    int fd = OpenChecked(m_folder, m_places.owner);
    struct stat st {};
    // Gone: made again at the same place. Anything else standing there now
    // is not ours, and the folder is given up.
    if (fd < 0 && make && ::lstat(m_folder.c_str(), &st) != 0 && errno == ENOENT &&
        ::mkdir(m_folder.c_str(), 0700) == 0) {
      fd = OpenChecked(m_folder, m_places.owner);
    }
    if (fd >= 0) {
      folder = m_folder;
      return fd;
    }
    if (!make) return -1;
    m_folder.clear();
  }
  if (!make) return -1;
  std::string why;
  const int fd = MakeFolder(why);
  if (fd < 0) {
    if (problem) *problem = "no private folder could be made: " + why;
    return -1;
  }
  folder = m_folder;
  return fd;
}

std::string PrivateTempDir::Folder() {
  std::string folder;
  const int fd = OpenFolder(true, folder, nullptr);
  if (fd < 0) return {};
  ::close(fd);
  return folder + "/";
}

std::string PrivateTempDir::FilePath(std::string_view name) {
  std::string folder = Folder();
  if (folder.empty()) return {};
  return folder + std::string(name);
}

TempFileWrite PrivateTempDir::WriteFile(std::string_view name, const void* bytes, std::size_t count) {
  TempFileWrite result;
  if (!PlainName(name)) {
    result.path = std::string(name);
    return result;
  }
  std::string folder;
  const int fd = OpenFolder(true, folder, &result.problem);
  if (fd < 0) return result;
  result.path = folder + "/" + std::string(name);
  result.ok = WriteWholeFileAt(fd, std::string(name), bytes, count);
  ::close(fd);
  return result;
}

bool PrivateTempDir::Holds(const std::string& path) {
  std::string wanted, name, folder;
  if (!SplitPath(path, wanted, name)) return false;
  const int fd = OpenFolder(false, folder, nullptr);
  if (fd < 0) return false;
  struct stat st {};
  const bool holds = folder == wanted && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(st.st_mode) && st.st_uid == m_places.owner;
  ::close(fd);
  return holds;
}

void PrivateTempDir::RemoveFile(const std::string& path) {
  std::string wanted, name, folder;
  if (!SplitPath(path, wanted, name)) return;
  const int fd = OpenFolder(false, folder, nullptr);
  if (fd < 0) return;
  if (folder == wanted) ::unlinkat(fd, name.c_str(), 0);
  ::close(fd);
}

void PrivateTempDir::RemoveIfEmpty() {
  std::lock_guard lock(m_mutex);
  if (!m_folder.empty() && IsPrivateFolder(m_folder, m_places.owner)) ::rmdir(m_folder.c_str());
}

PrivateTempDir& ProgramTempDir() {
  static PrivateTempDir dir(TempDirPlaces::FromEnvironment());
  return dir;
}

}  // namespace rs
