#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>

namespace rs {

// Where the private temporary folder may be made, and whose it must be.
struct TempDirPlaces {
  std::string runtimeDir;  // $XDG_RUNTIME_DIR; unused when empty or not a private folder of ours
  std::string tmpDir;      // $TMPDIR; /tmp when empty or relative
  uid_t owner = 0;         // the user the folder must belong to

  // The places of this process: its environment and effective user.
  static TempDirPlaces FromEnvironment();
};

// The program's own temporary folder. /tmp is shared by every user, and a
// fixed file name there lets another user plant a link that the program would
// then write through; so the page files live in a folder that only this user
// can enter: $XDG_RUNTIME_DIR/ridge-sentinel when the runtime folder is usable,
// otherwise a folder made by mkdtemp under $TMPDIR (or /tmp, when that fails).
// Thread-safe.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(TempDirPlaces places);
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // The folder with a trailing '/'. Made with mode 0700 on first use; at every
  // call checked to be a directory (not a link) of the owner that nobody else
  // may enter, and made again at the same place when it has gone (a cleaner of
  // old files in /tmp). Empty when no such folder can be had.
  std::string Folder();
  // Folder() followed by `name`; empty when there is no folder.
  std::string FilePath(std::string_view name);
  // Removes the folder when it is empty; a folder still holding files stays.
  // A later Folder() makes it again.
  void RemoveIfEmpty();

 private:
  bool Usable(const std::string& folder) const;
  std::string MakeFolder();

  const TempDirPlaces m_places;
  std::mutex m_mutex;
  std::string m_folder;  // without the trailing '/'; empty until made
};

// The program's folder, from the process's environment at its first use.
PrivateTempDir& ProgramTempDir();

// True when `folder` is a directory (not a link) owned by `owner` with no
// rights for group or others.
bool IsPrivateFolder(const std::string& folder, uid_t owner);

}  // namespace rs
