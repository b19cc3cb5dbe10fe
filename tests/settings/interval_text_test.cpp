/*
 * Checks ParseIntervalText against a table of texts, each paired with the number expected or with
 * an empty optional for a refusal. Every table row runs as its own test, so one failing text does
 * not hide the others.
 */
#include "settings/interval_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace rs {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct IntervalCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there.
  const char* name;
  std::string text;
  std::optional<int32_t> expected;  // empty: refused
};

// GoogleTest finds this operator when it prints a parameter, so a case shows up by its name.
std::ostream& operator<<(std::ostream& out, const IntervalCase& c) {
  return out << c.name;
}

class IntervalTextTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTextTest, ReadsOrRefuses) {
  EXPECT_EQ(ParseIntervalText(GetParam().text), GetParam().expected) << "text \"" << GetParam().text << "\"";
}

// The table separates two outcomes: a well-formed number out of range gives the nearest limit,
// while malformed text gives no value. A sign before zero counts as malformed, though "00" and
// "+7" are read. The length cases sit on either side of the cut: "5" and 30 blanks fill 31
// characters, so "min" goes unseen, but with 29 blanks its "m" is the 31st and the text is
// refused. A 1 with 40 zeros still has 31 digits after the cut, far above the largest value.
INSTANTIATE_TEST_SUITE_P(
    Rule, IntervalTextTest,
    ::testing::Values(
        IntervalCase{"Negative", "-5", -5}, IntervalCase{"Zero", "0", 0},
        IntervalCase{"BlanksAround", " 7 ", 7}, IntervalCase{"TabsAround", "\t12\t", 12},
        IntervalCase{"PlusSign", "+7", 7}, IntervalCase{"LeadingZeros", "007", 7},
        IntervalCase{"ZeroWithLeadingZero", "00", 0}, IntervalCase{"SignedWithLeadingZeros", " +0012", 12},
        IntervalCase{"Largest", "2147483647", kMax}, IntervalCase{"Smallest", "-2147483648", kMin},
        IntervalCase{"OnePastLargestIsTheLimit", "2147483648", kMax},
        IntervalCase{"OnePastSmallestIsTheLimit", "-2147483649", kMin},
        IntervalCase{"ThirtyDigitsIsTheLimit", std::string(30, '9'), kMax},
        IntervalCase{"NegativeThirtyDigitsIsTheLimit", "-" + std::string(30, '9'), kMin},
        IntervalCase{"Word", "ten", std::nullopt}, IntervalCase{"NumberAndWord", "10 min", std::nullopt},
        IntervalCase{"Empty", "", std::nullopt}, IntervalCase{"BlanksOnly", " \t ", std::nullopt},
        IntervalCase{"PlusZero", "+0", std::nullopt}, IntervalCase{"MinusZero", "-0", std::nullopt},
        IntervalCase{"MinusZeroZero", "-00", std::nullopt}, IntervalCase{"SignOnly", "-", std::nullopt},
        IntervalCase{"BlankAfterSign", "- 5", std::nullopt}, IntervalCase{"TwoNumbers", "5 5", std::nullopt},
        IntervalCase{"Hexadecimal", "0x10", std::nullopt}, IntervalCase{"Decimals", "1.5", std::nullopt},
        IntervalCase{"LineFeedIsNoBlank", "\n5", std::nullopt},
        IntervalCase{"NonAsciiDigit", "\xd9\xa5", std::nullopt},
        // Only the first 31 characters are looked at.
        IntervalCase{"LongerThan31WithJunkBeyond", "5" + std::string(30, ' ') + "min", 5},
        IntervalCase{"LongerThan31WithJunkWithin", "5" + std::string(29, ' ') + "min", std::nullopt},
        IntervalCase{"LongerThan31DigitsCut", "1" + std::string(40, '0'), kMax},
        IntervalCase{"LongerThan31BlanksFirst", std::string(31, ' ') + "5", std::nullopt}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rs
