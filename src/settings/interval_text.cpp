/*
 * Reads a number from typed text in one pass from left to right: blanks, sign, digits, blanks.
 * Text left over after that pass refuses the whole input. The range is applied last, once the sign
 * is known.
 */
#include "settings/interval_text.h"

#include <limits>

namespace rs {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<int32_t> ParseIntervalText(std::string_view text) {
  text = text.substr(0, kIntervalTextLimit);
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  // Taken before the sign is skipped, which is how "0" passes the zero test below while "-0" does
  // not.
  const bool leadingZero = at < text.size() && text[at] == '0';

  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const size_t digitsBegin = at;
  // Kept in 64 bits and held at one past the 32-bit range, so that any
  // number of digits ends at the nearest limit without overflowing.
  constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 2;
  int64_t magnitude = 0;
  while (at < text.size() && IsDigit(text[at])) {
    magnitude = magnitude * 10 + (text[at] - '0');
    // "-2147483648" stays below the cap and is exact; "-99999999999" is held at 2147483649 and
    // ends as the minimum.
    if (magnitude > kCap) magnitude = kCap;
    ++at;
  }
  if (at == digitsBegin) return std::nullopt;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at != text.size()) return std::nullopt;
  if (magnitude == 0 && !leadingZero) return std::nullopt;

  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace rs
