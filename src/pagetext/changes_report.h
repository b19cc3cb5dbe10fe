#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pagetext/page_text_store.h"

namespace rs {

// A read's time as the change shows it: local "YYYY-MM-DD HH:MM:SS".
std::string ReadTimeText(int64_t seconds);

// The last confirmed change of the texts as a unified diff ("--- ADDRESS
// time", "+++ ADDRESS time", hunks with three lines of context); nothing
// when no change is kept.
std::optional<std::string> ChangeAsUnifiedDiff(const KeptPages& pages);

// What a confirmed change whose two texts are the same says.
inline constexpr const char* kMarkupOnlyChange = "The page changed only in its markup; its text is the same";

// The text without C0 and C1 control characters (but for tab and line
// feed) and DEL: what a page says must not drive the terminal it is
// printed on.
std::string WithoutControlCharacters(std::string_view text);

// `--changes ADDRESS`, `listed` telling whether a row carries the address:
// the diff on `out` and 0; for a change of the markup alone nothing on
// `out`, kMarkupOnlyChange on `err` and 0; otherwise one line on `err` and
// 1. What is printed carries no control characters.
int RunChangesCommand(const std::string& address, bool listed, PageTextStore& store, std::string& out,
                      std::string& err);

}  // namespace rs
