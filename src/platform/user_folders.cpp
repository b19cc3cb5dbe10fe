/*
 * Finds the user's XDG base folders and opens, judges or creates folders meant for one user. The
 * three UserXxxHome functions share XdgBaseFolder, which tries the variable, then HOME, then the
 * password database, and touches no folder itself. OpenPrivateFolderAt repairs loose permissions,
 * whereas FolderRefusal only reports what is wrong.
 */
#include "platform/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/error_text.h"

namespace rs {

namespace {

// A usable base folder from an environment variable: set, not empty and
// absolute, as the XDG rules ask.
std::optional<std::filesystem::path> AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): never written by the program
  // The first character settles both remaining cases: an empty value starts with its terminating
  // zero, a relative one with something other than "/".
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $NAME when usable, otherwise the folder under the home folder.
std::filesystem::path XdgBaseFolder(const char* name, const char* underHome) {
  if (std::optional<std::filesystem::path> base = AbsoluteFromEnv(name)) return *base;
  std::optional<std::filesystem::path> home = AbsoluteFromEnv("HOME");
  if (!home) {
    // getpwuid's record is shared by every thread; the _r form fills ours.
    passwd entry{};
    passwd* found = nullptr;
    // Holds the strings that entry points into, so it must live until pw_dir has been copied into
    // home.
    std::vector<char> buffer(16384);
    // A user without an entry gives a return value of 0 with found left null, hence both tests.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        entry.pw_dir == nullptr || entry.pw_dir[0] != '/')
      return {};
    home = std::filesystem::path(entry.pw_dir);
  }
  return *home / underHome;
}

}  // namespace

std::filesystem::path UserConfigHome() {
  return XdgBaseFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path UserCacheHome() {
  return XdgBaseFolder("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path UserStateHome() {
  return XdgBaseFolder("XDG_STATE_HOME", ".local/state");
}

int OpenPrivateFolderAt(int parent, const char* name, bool make) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && make) {
    // EEXIST means someone else made the folder since the first open; the second open decides
    // whether it will do.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  struct stat info {};
  // Tested on the descriptor, so the answer concerns the folder really opened, whatever the name
  // points to by now. Mode 0755 has 055 left under the mask 077 and is narrowed to 0700; 0500 has
  // nothing left and stays as it is.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string FolderRefusal(const std::filesystem::path& folder) {
  struct stat info {};
  // stat follows links, so a link is judged by its target.
  if (::stat(folder.c_str(), &info) != 0) return SystemErrorText(errno);
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::geteuid())
    return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  // Only writing counts: 0755 passes, 0775 is refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("other users can write to it (mode ") + mode + ")";
  }
  return {};
}

bool MakeUserFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::filesystem::path partial;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn. Folders made before a failure stay.
  for (const auto& segment : folder) {
    partial /= segment;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  // EEXIST is also the answer for a plain file of that name, so the kind is checked at the end.
  return std::filesystem::is_directory(folder, ec);
}

}  // namespace rs
