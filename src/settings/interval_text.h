#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rs {

// Only this many characters of the interval box are looked at.
inline constexpr size_t kIntervalTextLimit = 31;

// The interval as the settings dialog reads it from its text: within the
// first 31 characters, blanks or tabs, an optional sign, decimal digits,
// blanks or tabs and nothing else. A value of 0 counts only when it is
// written with a leading digit 0, so an empty box, "+0" and "-0" are
// refused. Values beyond the signed 32-bit range become the nearest limit.
// Empty when the text is refused.
std::optional<int32_t> ParseIntervalText(std::string_view text);

}  // namespace rs
