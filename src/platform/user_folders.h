#pragma once

#include <filesystem>

namespace rs {

// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when it is
// unset, empty or relative. Empty when no home folder can be found either.
std::filesystem::path UserConfigHome();

// The user's cache folder: $XDG_CACHE_HOME, or ~/.cache when it is unset,
// empty or relative. Empty when no home folder can be found either.
std::filesystem::path UserCacheHome();

// Creates the folder and its missing parents, each new one readable by the
// user only; true when the folder exists afterwards.
bool MakeUserFolders(const std::filesystem::path& folder);

}  // namespace rs
