#include "platform/private_temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

// The runtime folder itself need not be 0700, but nobody else may create or
// replace entries in it.
bool UsableRuntimeDir(const std::string& dir, uid_t owner) {
  struct stat st {};
  if (!Absolute(dir) || ::stat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder made by mkdtemp under `base`, or empty.
std::string MakeUniqueFolder(const std::string& base, uid_t owner) {
  std::string pattern = WithoutTrailingSlashes(base);
  if (pattern != "/") pattern += '/';
  pattern += kTempFolderPattern;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return {};
  std::string made(buffer.data());
  if (IsPrivateFolder(made, owner)) return made;
  ::rmdir(made.c_str());
  return {};
}

}  // namespace

TempDirPlaces TempDirPlaces::FromEnvironment() {
  TempDirPlaces places;
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR")) places.runtimeDir = runtime;
  if (const char* tmp = ::getenv("TMPDIR")) places.tmpDir = tmp;
  places.owner = ::geteuid();
  return places;
}

bool IsPrivateFolder(const std::string& folder, uid_t owner) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

PrivateTempDir::PrivateTempDir(TempDirPlaces places) : m_places(std::move(places)) {}

std::string PrivateTempDir::MakeFolder() {
  if (UsableRuntimeDir(m_places.runtimeDir, m_places.owner)) {
    const std::string folder =
        WithoutTrailingSlashes(m_places.runtimeDir) + "/" + std::string(kRuntimeFolderName);
    // An existing folder is used only when it is ours and private; one with
    // wider rights is left as it is and not used.
    if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder, m_places.owner))
      return folder;
  }
  std::vector<std::string> bases;
  if (Absolute(m_places.tmpDir)) bases.push_back(m_places.tmpDir);
  if (bases.empty() || WithoutTrailingSlashes(bases.front()) != "/tmp") bases.push_back("/tmp");
  for (const std::string& base : bases) {
    std::string folder = MakeUniqueFolder(base, m_places.owner);
    if (!folder.empty()) return folder;
  }
  return {};
}

std::string PrivateTempDir::Folder() {
  std::lock_guard lock(m_mutex);
  if (!m_folder.empty() && !IsPrivateFolder(m_folder, m_places.owner)) {
    struct stat st {};
    // Gone: made again at the same place, so that paths kept for the run
    // stay valid. Anything else standing there now is not ours.
    const bool gone = ::lstat(m_folder.c_str(), &st) != 0 && errno == ENOENT;
    if (!gone || ::mkdir(m_folder.c_str(), 0700) != 0 || !IsPrivateFolder(m_folder, m_places.owner))
      m_folder.clear();
  }
  if (m_folder.empty()) m_folder = MakeFolder();
  return m_folder.empty() ? std::string() : m_folder + "/";
}

std::string PrivateTempDir::FilePath(std::string_view name) {
  std::string folder = Folder();
  if (folder.empty()) return {};
  return folder + std::string(name);
}

void PrivateTempDir::RemoveIfEmpty() {
  std::lock_guard lock(m_mutex);
  if (!m_folder.empty()) ::rmdir(m_folder.c_str());
}

PrivateTempDir& ProgramTempDir() {
  static PrivateTempDir dir(TempDirPlaces::FromEnvironment());
  return dir;
}

}  // namespace rs
