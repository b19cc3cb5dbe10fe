#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pagetext/page_text_store.h"

namespace rs {

// A read's time as the change shows it: local "YYYY-MM-DD HH:MM:SS".
std::string ReadTimeText(int64_t seconds);

// The last confirmed change of the texts as a unified diff ("--- ADDRESS
// time", "+++ ADDRESS time", hunks with three lines of context); nothing
// when no change is kept.
std::optional<std::string> ChangeAsUnifiedDiff(const KeptPages& pages);

// `--changes ADDRESS`: the diff on `out` and 0, or one line on `err` and 1
// when the site has no kept change.
int RunChangesCommand(const std::string& address, PageTextStore& store, std::string& out, std::string& err);

// Handles `--changes ADDRESS` as the first arguments: prints as above from
// the user's cache and answers the exit code; nothing for any other command
// line. Needs no display and no lock, so it works beside a running copy.
std::optional<int> HandleChangesOption(int argc, char** argv);

}  // namespace rs
