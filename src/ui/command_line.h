#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rs {

// The joined command line is cut to this many characters before it is split.
inline constexpr size_t kCommandLineCap = 2047;

// Joins words into one command line that SplitCommandLine gives back: a word
// that is empty or holds a blank or a double quote is quoted, with its quotes
// and the backslashes before them escaped.
std::string JoinCommandLine(const std::vector<std::string>& words);

// Splits a command line by the usual rules: blanks (space, tab) separate
// words outside quotes; a double quote opens or closes a quoted part and is
// removed; inside a quoted part two double quotes give one; 2n backslashes
// before a quote give n backslashes, 2n+1 give n and a literal quote; other
// backslashes are literal. Nothing when the line holds no word.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line);

struct ParsedCommandLine {
  bool parsed = false;     // the line split into at least one word
  bool bootStart = false;  // the second word is exactly "boot"
  std::vector<std::string> words;
};

// The process's arguments joined, cut to kCommandLineCap characters and
// split again; further words after the second are ignored by the caller.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace rs
