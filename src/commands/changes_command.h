#pragma once

#include <optional>

namespace rs {

// Handles `--changes ADDRESS` as the first arguments: prints as
// RunChangesCommand does from the user's cache, with the stored site list
// telling whether a row carries the address, and answers the exit code;
// nothing for any other command line. Needs no display and no lock, so it
// works beside a running copy.
std::optional<int> HandleChangesOption(int argc, char** argv);

}  // namespace rs
