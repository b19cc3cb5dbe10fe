#pragma once

#include <sys/types.h>

#include <cstddef>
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

// How a write into the private folder went.
struct TempFileWrite {
  bool ok = false;
  // The file written; on a failed write the file it was meant to be; empty
  // when there was no folder to write into.
  std::string path;
  // Without a folder: each folder that could not be made, and why.
  std::string problem;
};

// The program's own temporary folder. /tmp is shared by every user, and a
// fixed file name there lets another user plant a link that the program would
// then write through; so the page files live in a folder that only this user
// can enter: $XDG_RUNTIME_DIR/ridge-sentinel when the runtime folder is usable,
// otherwise a folder made by mkdtemp under $TMPDIR (or /tmp, when that fails).
// A cleaner of old files in /tmp may delete the folder while the program runs,
// and another user may then take its name; so every write and removal goes
// through a descriptor of the folder opened and checked at that moment, and
// callers keep the paths that the writes answer, never one made earlier.
// Thread-safe.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(TempDirPlaces places);
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // The folder with a trailing '/'. Made with mode 0700 on first use; at every
  // call checked to be a directory (not a link) of the owner that nobody else
  // may enter, and made again at the same place when it has gone, or anew
  // elsewhere when something else stands there now. Empty when no such folder
  // can be had.
  std::string Folder();
  // Folder() followed by `name`; empty when there is no folder.
  std::string FilePath(std::string_view name);

  // Creates (or truncates) the plain file `name` in the folder as it stands
  // now (see Folder()) and writes the bytes in one piece: the folder is opened
  // without following a link, its owner and rights are checked on that
  // descriptor, and the file is created through it without following a link.
  TempFileWrite WriteFile(std::string_view name, const void* bytes, std::size_t count);
  // True when `path` is a plain file of the owner in the folder as it stands
  // now; the folder is not made for it.
  bool Holds(const std::string& path);
  // Removes the file at `path` when it lies in the folder as it stands now
  // and the folder is still ours; nothing is made, and whatever now stands at
  // the name of a folder given up is left alone.
  void RemoveFile(const std::string& path);
  // Removes the folder when it is ours and empty; a folder still holding files
  // stays. A later Folder() makes it again.
  void RemoveIfEmpty();

 private:
  // A checked descriptor of the folder (made when `make` is set, recording
  // why it could not be in `problem`), with its path; -1 when there is none.
  int OpenFolder(bool make, std::string& folder, std::string* problem);
  int MakeFolder(std::string& problem);

  const TempDirPlaces m_places;
  std::mutex m_mutex;
  std::string m_folder;  // without the trailing '/'; empty until made
};

// The program's folder, from the process's environment at its first use.
PrivateTempDir& ProgramTempDir();

// True when `folder` is a directory (not a link) owned by `owner` with no
// rights for group or others.
bool IsPrivateFolder(const std::string& folder, uid_t owner);

// Creates (or truncates) the file `name` relative to the folder `folderFd`
// (AT_FDCWD for a path) and writes the bytes in one piece. The file is opened
// without following a link at its name and must be a plain file.
bool WriteWholeFileAt(int folderFd, const std::string& name, const void* bytes, std::size_t count);

}  // namespace rs
