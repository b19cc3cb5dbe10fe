#pragma once

#include <iosfwd>
#include <optional>

#include "promo/branding.h"

namespace rs {

// Handles the options that only print something ("--version", "--help")
// without opening a window or touching the store. Returns the exit code when
// the command line was one of them, nothing otherwise.
std::optional<int> HandleInfoOptions(int argc, char** argv);

enum class InfoOption { None, Version, Help };

// The option named by the first argument; every other command line is a
// normal start.
InfoOption FindInfoOption(int argc, const char* const* argv);

// Prints what `option` asks for, from the branding as loaded, and returns the
// exit code: a damaged block makes "--version" fail with the damage message.
int PrintInfo(InfoOption option, const BrandingBlock& branding, BrandingStatus status, std::ostream& out,
              std::ostream& err);

}  // namespace rs
