/*
 * Checks the splitting, joining and parsing of command lines with tables of cases. Splitting is
 * tested against fixed words, joining only by splitting its result again, and parsing by whether
 * the second word survives as exactly "boot".
 */
#include "ui/command_line.h"

#include <gtest/gtest.h>

namespace rs {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

// Backslashes are special only before a quote: each pair gives one, and an odd one left over makes
// the quote literal. Three and a quote thus give one backslash and a quote, while two and a quote
// give one backslash and open a quoted part.
TEST(SplitCommandLineTest, QuotesAndBackslashesFollowTheUsualRules) {
  const std::vector<SplitCase> cases = {
      {"prog boot", {"prog", "boot"}},
      {"  prog\t boot  ", {"prog", "boot"}},
      {"prog \"boot\"", {"prog", "boot"}},
      {"\"C:\\Program Files\\rs.exe\" boot", {"C:\\Program Files\\rs.exe", "boot"}},
      {"prog b\"oo\"t", {"prog", "boot"}},
      {"prog \"boot now\"", {"prog", "boot now"}},
      {"prog \"\"", {"prog", ""}},
      {"prog \\\"boot\\\"", {"prog", "\"boot\""}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog a\\b\\", {"prog", "a\\b\\"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog \"unclosed boot", {"prog", "unclosed boot"}},
  };
  for (const SplitCase& c : cases) {
    const auto words = SplitCommandLine(c.line);
    ASSERT_TRUE(words) << c.line;
    EXPECT_EQ(*words, c.words) << c.line;
  }
  // A line without words gives no result at all, not an empty list.
  EXPECT_FALSE(SplitCommandLine(""));
  EXPECT_FALSE(SplitCommandLine(" \t "));
}

// The exact quoting is left open; what must hold is that empty words, tabs, quotes and trailing
// backslashes come back unchanged.
TEST(JoinCommandLineTest, SplitGivesTheWordsBack) {
  const std::vector<std::vector<std::string>> cases = {
      {"prog", "boot"},     {"/usr/bin/ridge sentinel", "boot"}, {"prog", ""},
      {"prog", "\"boot\""}, {"prog", "a\\\"b", "c\\", "d e\\"},  {"prog", "\t", "x\\\\y"},
  };
  for (const auto& words : cases) {
    const auto split = SplitCommandLine(JoinCommandLine(words));
    ASSERT_TRUE(split) << JoinCommandLine(words);
    EXPECT_EQ(*split, words) << JoinCommandLine(words);
  }
}

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  bool bootStart;
};

TEST(ParseCommandLineTest, OnlyASecondWordOfExactlyBootMarksAStartAtLogon) {
  // This path has cap - 5 characters, and a blank and "boot" add five, which lands on the cap
  // exactly. The longer path has one more, so the last letter is cut and "boo" remains.
  const std::string longPath = "/" + std::string(kCommandLineCap - 6, 'p');  // "boot" just fits
  const std::string longerPath = "/" + std::string(kCommandLineCap - 5, 'p');
  const std::vector<ParseCase> cases = {
      {"boot", {"prog", "boot"}, true},
      {"further words", {"prog", "boot", "x", "y"}, true},
      {"capital", {"prog", "Boot"}, false},
      {"slash", {"prog", "/boot"}, false},
      {"dash", {"prog", "--boot"}, false},
      {"blank inside", {"prog", "boot now"}, false},
      {"quotes kept in the word", {"prog", "\"boot\""}, false},
      {"third word", {"prog", "x", "boot"}, false},
      {"none", {"prog"}, false},
      {"within the cap", {longPath, "boot"}, true},
      {"cut by the cap", {longerPath, "boot"}, false},
      {"path with a blank", {"/opt/ridge sentinel/rs", "boot"}, true},
  };
  for (const ParseCase& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_TRUE(parsed.parsed) << c.name;
    EXPECT_EQ(parsed.bootStart, c.bootStart) << c.name;
  }
  EXPECT_EQ(JoinCommandLine({longPath, "boot"}).size(), kCommandLineCap);
  EXPECT_EQ(ParseCommandLine({longerPath, "boot"}).words.back(), "boo");
  EXPECT_FALSE(ParseCommandLine({}).parsed);
}

}  // namespace
}  // namespace rs
