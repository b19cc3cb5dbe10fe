#pragma once

#include <optional>

namespace rs {

// Handles the options that only print something ("--version", "--help")
// without opening a window or touching the store. Returns the exit code when
// the command line was one of them, nothing otherwise.
std::optional<int> HandleInfoOptions(int argc, char** argv);

}  // namespace rs
