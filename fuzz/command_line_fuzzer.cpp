// Splitting a command line into words, and joining words into a line that
// splits into them again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ui/command_line.h"

using rs::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<std::string>> words = rs::SplitCommandLine(line);
  if (!words) {
    // An empty line passes as well, since find_first_not_of gives npos when there is nothing to
    // search.
    Check(line.find_first_not_of(" \t") == std::string_view::npos, "only a blank line holds no word");
    return 0;
  }
  Check(!words->empty(), "a split line holds a word");
  // The words are compared, not the lines: the joined line may be spaced or quoted differently
  // from the input as long as it splits the same way.
  const std::optional<std::vector<std::string>> again = rs::SplitCommandLine(rs::JoinCommandLine(*words));
  Check(again.has_value() && *again == *words, "the joined words split into the same words");

  const rs::ParsedCommandLine parsed = rs::ParseCommandLine(*words);
  // The size is tested first, so words[1] is not read from a shorter list. The equality works both
  // ways: bootStart may be neither missed nor set without the word.
  Check(parsed.bootStart == (parsed.words.size() >= 2 && parsed.words[1] == "boot"),
        "boot is the second word");
  return 0;
}
