/*
 * Turns an argument list into one command line and back into words. SplitCommandLine() undoes what
 * JoinCommandLine() writes, so the quoting in one must match the unquoting in the other.
 * ParseCommandLine() runs both with a length cut between them and looks at the second word for the
 * boot start.
 */
#include "ui/command_line.h"

namespace rs {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool NeedsQuotes(const std::string& word) {
  if (word.empty()) return true;
  for (const char c : word)
    if (IsBlank(c) || c == '"') return true;
  return false;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    if (!NeedsQuotes(word)) {
      line += word;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // Before the closing quote they are doubled too.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        size_t backslashes = 0;
        while (i < line.size() && line[i] == '\\') {
          ++backslashes;
          ++i;
        }
        // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote; after two,
        // the quote stays for the next turn, which toggles quoted.
        if (i < line.size() && line[i] == '"') {
          word.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          word.append(backslashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      word += c;
      ++i;
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return std::nullopt;
  return words;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  std::string line = JoinCommandLine(arguments);
  // The cut may fall inside a quoted word; SplitCommandLine() then ends that word at the end of
  // the line.
  if (line.size() > kCommandLineCap) line.resize(kCommandLineCap);
  ParsedCommandLine result;
  auto words = SplitCommandLine(line);
  if (!words) return result;
  result.parsed = true;
  result.bootStart = words->size() >= 2 && (*words)[1] == "boot";
  result.words = std::move(*words);
  return result;
}

}  // namespace rs
