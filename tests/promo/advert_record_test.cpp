/*
 * Checks how ParseAdvertRecord cuts a raw answer into nine text lines. Cases() builds a table of
 * answers with the expected verdict and lines, and the parameterised test runs the parser on one
 * entry at a time. The mark decides whether there is a record at all, while the fields are counted
 * from the start of the answer wherever the mark stands, so the mark's own line can turn up as a
 * field. The last test ties the named accessors and the one-based line() to their entries.
 */
#include "promo/advert_record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rs {
namespace {

using Lines = std::array<std::string, kAdvertRecordLines>;

struct RecordCase {
  const char* name;
  std::string answer;
  bool valid;
  // Compared only when valid is true, so refused cases leave it as {}. Lines that the answer does
  // not reach are expected as empty strings.
  Lines lines;
};

std::string Repeat(char c, size_t count) {
  return std::string(count, c);
}

// The s suffix matters where a zero byte is joined in: it makes the left side a std::string, while
// adding '\0' to a plain literal would be pointer arithmetic. The \x7f literals are split before
// "b" because a hex escape takes in the hex digits that follow it.
std::vector<RecordCase> Cases() {
  using namespace std::string_literals;
  const std::string text = "<B>Half price</B> <A href='HTG_QJADVERT_LINK'>here</A>";
  std::vector<RecordCase> cases = {
      {"TenLinesCrLf",
       "Big Sale\r\n" + text + "\r\nhttp://shop.example/x\r\n\r\n\r\n\r\n\r\n\r\n\r\nRECORD FOR ID 7\r\n",
       true,
       {"Big Sale", text, "http://shop.example/x", "", "", "", "", "", ""}},
      {"LineFeedsOnly",
       "T\nX\nL\nhttp://img.example/a.jpg\nfive\nsix\nseven\neight\nnine\nRECORD FOR ID 1\n",
       true,
       {"T", "X", "L", "http://img.example/a.jpg", "five", "six", "seven", "eight", "nine"}},
      {"CarriageReturnsOnly",
       "T\rX\rL\rI\r5\r6\r7\r8\r9\rRECORD FOR ID 1",
       true,
       {"T", "X", "L", "I", "5", "6", "7", "8", "9"}},
      // Only one CR and then one LF are skipped: "\n\r" is two line ends.
      {"LfThenCrIsTwoLineEnds",
       "T\n\rX\r\nRECORD FOR ID",
       true,
       {"T", "", "X", "RECORD FOR ID", "", "", "", "", ""}},
      {"ByteAbove127EndsTitleAndEmptiesTheRest",
       "Caf\xe9 deals\r\ntext\r\nlink\r\nRECORD FOR ID 1\r\n",
       true,
       {"Caf", "", "", "", "", "", "", "", ""}},
      // 127 itself is still part of a field; a tab ends one like a byte above 127.
      {"DelIsKeptTabEnds",
       "a\x7f"
       "b\r\nc\td\r\nRECORD FOR ID",
       true,
       {"a\x7f"
        "b",
        "c", "", "", "", "", "", "", ""}},
      {"NoMark", "Title\r\nText\r\nLink\r\n\r\n\r\n\r\n\r\n\r\n\r\nRECORD FOR 1\r\n", false, {}},
      {"MarkInOtherLetterCase", "T\r\nX\r\nL\r\nrecord for id 1\r\n", false, {}},
      {"MarkAnywhereFieldsFromTheStart",
       "RECORD FOR ID 3\r\nT\r\nX",
       true,
       {"RECORD FOR ID 3", "T", "X", "", "", "", "", "", ""}},
      {"MarkAfterAZeroByteIsNotSeen", "T\r\nX\r\nL\r\n"s + '\0' + "RECORD FOR ID 1\r\n"s, false, {}},
      {"ZeroByteEndsTheText",
       "RECORD FOR ID 1\r\nT"s + '\0' + "more\r\nX\r\n"s,
       true,
       {"RECORD FOR ID 1", "T", "", "", "", "", "", "", ""}},
      {"FewerThanNineLines",
       "T\r\nX\r\nRECORD FOR ID 2",
       true,
       {"T", "X", "RECORD FOR ID 2", "", "", "", "", "", ""}},
      {"BlankLineGivesAnEmptyField",
       "T\r\n\r\nL\r\nI\r\nRECORD FOR ID 2\r\n",
       true,
       {"T", "", "L", "I", "RECORD FOR ID 2", "", "", "", ""}},
      {"EmptyAnswer", "", false, {}},
      {"MarkOnly", "RECORD FOR ID", true, {"RECORD FOR ID", "", "", "", "", "", "", "", ""}},
  };
  // The mark ends exactly at the read limit, and two bytes later.
  const std::string head = "T\r\nX\r\nL\r\n";
  // With the 9 bytes of head and the 2 of the line end before the mark, this length makes
  // everything up to the end of the mark add up to exactly kAdvertMaxBytes. The first case thus
  // keeps its whole mark, and "beyond" is missing from its fifth line.
  const std::string fill = Repeat('x', kAdvertMaxBytes - head.size() - kAdvertRecordMark.size() - 2);
  cases.push_back({"MarkEndsAtTheLimit",
                   head + fill + "\r\n" + std::string(kAdvertRecordMark) + "beyond",
                   true,
                   {"T", "X", "L", fill, std::string(kAdvertRecordMark), "", "", "", ""}});
  // One more line end moves the mark on by two bytes, so its last two fall past the limit and no
  // record is given.
  cases.push_back(
      {"MarkBeyondTheLimit", head + fill + "\r\n\r\n" + std::string(kAdvertRecordMark), false, {}});
  // A long first line is cut at the limit like the rest of the answer.
  const std::string longTitle = "RECORD FOR ID " + Repeat('t', kAdvertMaxBytes + 100);
  // The mark stands at the very start and is found, but the cut falls inside the first line, so
  // "X" is not reached and the second field stays empty.
  cases.push_back({"LongerThanTheLimit",
                   longTitle + "\r\nX\r\n",
                   true,
                   {longTitle.substr(0, kAdvertMaxBytes), "", "", "", "", "", "", "", ""}});
  return cases;
}

class AdvertRecordParse : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AdvertRecordParse, GivesTheNineLines) {
  const RecordCase& c = GetParam();
  const std::optional<AdvertRecord> record = ParseAdvertRecord(c.answer);
  ASSERT_EQ(record.has_value(), c.valid);
  // A refused answer leaves the optional empty, so the loop below must not dereference it.
  if (!c.valid) return;
  for (size_t i = 0; i < kAdvertRecordLines; ++i) {
    // Counts from 1 as line() does, so a failure names the same number.
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(record->lines[i], c.lines[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, AdvertRecordParse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs the names to differ, so a new case must follow that.
                           return std::string(info.param.name);
                         });

// Each line holds a different text, so an accessor that reads the wrong line cannot pass. line(9)
// is the last entry, lines[8].
TEST(AdvertRecord, AccessorsNameTheLines) {
  const auto record = ParseAdvertRecord("T\nX\nL\nI\n5\n6\n7\n8\n9\nRECORD FOR ID");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title(), "T");
  EXPECT_EQ(record->text(), "X");
  EXPECT_EQ(record->link(), "L");
  EXPECT_EQ(record->imageUrl(), "I");
  EXPECT_EQ(record->line(5), "5");
  EXPECT_EQ(record->line(9), "9");
}

}  // namespace
}  // namespace rs
