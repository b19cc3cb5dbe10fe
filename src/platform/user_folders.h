#pragma once

#include <filesystem>
#include <string>

namespace rs {

// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when it is
// unset, empty or relative. Empty when no home folder can be found either.
std::filesystem::path UserConfigHome();

// The user's cache folder: $XDG_CACHE_HOME, or ~/.cache when it is unset,
// empty or relative. Empty when no home folder can be found either.
std::filesystem::path UserCacheHome();

// The user's state folder (logs, history): $XDG_STATE_HOME, or
// ~/.local/state when it is unset, empty or relative. Empty when no home
// folder can be found either.
std::filesystem::path UserStateHome();

// A descriptor of the folder `name` inside the open folder `parent`, made
// 0700 when missing (and `make` is set) and opened without following a
// link; it must be a directory of this user, and is narrowed to 0700 when
// it lets others in. -1 when it cannot be had.
int OpenPrivateFolderAt(int parent, const char* name, bool make);

// Why the folder is no place for the user's own files, in words: it is
// missing or no folder, it belongs to another user, or others may write to
// it. Empty when it is the user's and only theirs to write.
std::string FolderRefusal(const std::filesystem::path& folder);

// Creates the folder and its missing parents, each new one readable by the
// user only; true when the folder exists afterwards.
bool MakeUserFolders(const std::filesystem::path& folder);

}  // namespace rs
