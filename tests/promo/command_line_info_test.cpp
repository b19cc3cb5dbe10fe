/*
 * Checks the two options that print something and end the program. FindInfoOption picks an option
 * from argv, PrintInfo writes its text to the two streams and returns the exit code, and
 * HandleInfoOptions returns no value when the start is a normal one.
 */
#include "promo/command_line_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "rs/config.h"

namespace rs {
namespace {

// The first argument is compared by its whole text: "--version" behind "boot" is ignored, and so
// is "--version=1".
TEST(FindInfoOption, OnlyTheTwoExactOptionsAsFirstArgument) {
  const struct {
    std::vector<const char*> args;
    InfoOption expected;
  } cases[] = {
      {{"ridge-sentinel"}, InfoOption::None},
      {{"ridge-sentinel", "--version"}, InfoOption::Version},
      {{"ridge-sentinel", "--help"}, InfoOption::Help},
      {{"ridge-sentinel", "--version", "boot"}, InfoOption::Version},
      {{"ridge-sentinel", "boot"}, InfoOption::None},
      {{"ridge-sentinel", "boot", "--version"}, InfoOption::None},
      {{"ridge-sentinel", "--Version"}, InfoOption::None},
      {{"ridge-sentinel", "-v"}, InfoOption::None},
      {{"ridge-sentinel", "-h"}, InfoOption::None},
      {{"ridge-sentinel", "--version=1"}, InfoOption::None},
      {{"ridge-sentinel", ""}, InfoOption::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    std::vector<const char*> argv = c.args;
    // main's argv ends with a null pointer, which the count leaves out; the array is built the
    // same way here.
    argv.push_back(nullptr);
    EXPECT_EQ(FindInfoOption(static_cast<int>(c.args.size()), argv.data()), c.expected);
  }
}

BrandingBlock Branded() {
  BrandingBlock b;
  b.fromBlock = true;
  b.resellerId = 54321;
  b.productTitle = "Acme Watch";
  return b;
}

TEST(PrintInfo, VersionShowsTitleVersionAndResellerNumber) {
  std::ostringstream out, err;
  EXPECT_EQ(PrintInfo(InfoOption::Version, Branded(), BrandingStatus::Ok, out, err), 0);
  // 54321 - 100000 is -45679: an id under 100000 shows as a negative number.
  EXPECT_EQ(out.str(), std::string("Acme Watch ") + RS_VERSION + "\nReseller number: -45679\n");
  EXPECT_EQ(err.str(), "");
}

TEST(PrintInfo, VersionOfADamagedBlockFailsWithTheMessage) {
  std::ostringstream out, err;
  // For a damaged block the message goes to err and out stays empty, so a script that reads the
  // version gets no wrong title.
  EXPECT_EQ(PrintInfo(InfoOption::Version, BrandingBlock{}, BrandingStatus::Damaged, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), BrandingDamageMessage() + "\n");
}

TEST(PrintInfo, HelpSaysWhatTheProgramIsAndNamesBoot) {
  std::ostringstream out, err;
  EXPECT_EQ(PrintInfo(InfoOption::Help, Branded(), BrandingStatus::Ok, out, err), 0);
  const std::string text = out.str();
  EXPECT_NE(text.find("Acme Watch"), std::string::npos);
  EXPECT_NE(text.find("website monitor"), std::string::npos);
  EXPECT_NE(text.find("boot"), std::string::npos);
  EXPECT_NE(text.find("--version"), std::string::npos);
}

TEST(HandleInfoOptions, NormalStartIsLeftToTheProgram) {
  const char* argv[] = {"ridge-sentinel", "boot", nullptr};
  EXPECT_EQ(HandleInfoOptions(2, const_cast<char**>(argv)), std::nullopt);
}

}  // namespace
}  // namespace rs
