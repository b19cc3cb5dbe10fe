/*
 * Runs the branding tool as a separate process on small made-up program images and judges it by
 * exit code, output and the bytes left in the file. One table holds input that must be refused,
 * and each of its cases also demands that the file is unchanged. The remaining tests brand an
 * image, read it back and load the block or the viral slot with the program's own functions, so
 * the tool and the reader are held to the same layout. Offsets come from the image and the test
 * block constants, and the bytes around a written area are compared too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "promo/branding.h"
#include "test_blocks.h"

namespace rs {
namespace {

using test::Bytes;

const std::string kTool = RS_BRAND_TOOL;

// GoogleTest makes a new fixture object for each test, so every test works in its own temporary
// directory.
class BrandTool : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
  // from an empty directory name.
  void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

  std::filesystem::path Program(const Bytes& bytes) {
    const auto path = m_dir.Path() / "program";
    test::WriteBytes(path, bytes);
    return path;
  }

  // The list is taken by value because the file is added to it: the tool gets its options first
  // and the file as the last argument.
  test::ProcessResult Brand(std::vector<std::string> args, const std::filesystem::path& file) {
    args.push_back(file.string());
    return test::RunProcess(kTool, args);
  }

  test::TempDir m_dir;
};

// One row of the refusal table: the options, the file they are tried on, and how the tool must
// turn them down.
struct Refusal {
  std::string name;
  std::vector<std::string> args;
  // A function and not the bytes themselves, so the file is built when the case runs.
  std::function<Bytes()> file;
  // Needs to be only a part of the error output, which lets a row name just the telling words or
  // numbers.
  std::string message;
  // The rows use 1 for a value or file that is refused and 2 for a command line that cannot be
  // used, such as an unknown option or a number that does not parse.
  int exitCode = 1;
};

Bytes Image() {
  return test::MakeProgramImage().bytes;
}

Bytes WithoutBlock() {
  return test::ViralSlot("http://v.test/%d");
}

// A block carries its marker twice, so two blocks give the "occurs 4 times" that the table
// expects.
Bytes TwoBlocks() {
  Bytes bytes = Image();
  const Bytes block = test::UnbrandedBlock();
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

// Flips the lowest bit of the sixth byte of the second marker. The first marker is still found, so
// the tool must report an incomplete block and not a missing one.
Bytes SecondMarkerMissing() {
  test::ProgramImage image = test::MakeProgramImage();
  image.bytes[image.blockAt + test::kSecondMarkerAt + 5] ^= 1;
  return image.bytes;
}

// One byte short of a full block, the smallest cut there is, to pin the length check at its edge.
Bytes BlockCutShort() {
  Bytes bytes = test::UnbrandedBlock();
  bytes.resize(test::kBlockBytes - 1);
  return bytes;
}

// The image already holds one slot, so the added one makes two.
Bytes TwoViralSlots() {
  Bytes bytes = Image();
  const Bytes slot = test::ViralSlot("http://v.test/%d");
  bytes.insert(bytes.end(), slot.begin(), slot.end());
  return bytes;
}

Bytes WithoutViralSlot() {
  return test::UnbrandedBlock();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Refusal. Failures then show the case name and not a dump of the object.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

// Takes the directory and helpers from BrandTool and adds only the parameter, so TEST_F and TEST_P
// cases share one fixture.
class BrandToolRefuses : public BrandTool, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BrandToolRefuses, AndLeavesTheFileAsItWas) {
  const Refusal& r = GetParam();
  const Bytes before = r.file();
  const auto path = Program(before);
  ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
  const test::ProcessResult result = Brand(r.args, path);
  EXPECT_EQ(result.exitCode, r.exitCode);
  EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
  EXPECT_EQ(test::ReadBytes(path), before);
  // The directory listing is compared as a whole, so any extra file beside the program fails the
  // case.
  EXPECT_EQ(test::ListTree(m_dir.Path()), std::vector<std::string>{"program"});  // no temporary left
}

// The text before the padding is 17 characters long, so this comes to exactly 199, the most that
// is accepted. The table adds one "x" to get 200.
const std::string kMaxViral = "http://v.test/%d/" + std::string(199 - 17, 'x');

// Positions in the messages count from 1: in "Ridge\nSentinel" the line feed has index 5 and is
// reported at position 6. The lower limit for the reseller number follows from the 100000 that is
// taken off it later: -2147383648 - 100000 is -2147483648, the smallest 32-bit value, so anything
// lower would overflow. That row parses as a number and exits with 1, while 2147483648 does not
// fit 32 bits and exits with 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrandToolRefuses,
    ::testing::Values(
        Refusal{
            "TitleWithoutRoomForItsZero", {"--title", std::string(60, 't')}, Image, "product title is 60"},
        Refusal{"NameTooLong", {"--name", std::string(100, 'n')}, Image, "reseller name is 100"},
        // Control characters: the title reaches the mail report's text.
        Refusal{"TitleWithLineFeed",
                {"--title", "Ridge\nSentinel"},
                Image,
                "product title holds a control character (0x0a at position 6)"},
        Refusal{"TitleEndingTheMailData",
                {"--title", "Watch\r\n.\r\nMAIL From: <f@x.test>"},
                Image,
                "product title holds a control character (0x0d at position 6)"},
        Refusal{
            "NameWithTab", {"--name", "Acme\tCo"}, Image, "reseller name holds a control character (0x09"},
        Refusal{"LinkWithEscape",
                {"--link", "http://a.test/\x1b[2J"},
                Image,
                "reseller link holds a control character (0x1b"},
        Refusal{"LongTitleWithDelete",
                {"--long-title", "Acme\x7fWatch"},
                Image,
                "long product title holds a control character (0x7f"},
        Refusal{"ControlCharacterWithAGoodField",
                {"--name", "Acme", "--title", "Bad\x01"},
                Image,
                "product title holds a control character"},
        Refusal{"LinkTooLong", {"--link", std::string(796, 'l')}, Image, "reseller link is 796"},
        Refusal{
            "LongTitleTooLong", {"--long-title", std::string(100, 'g')}, Image, "long product title is 100"},
        Refusal{
            "ViralWithoutNumber", {"--viral-format", "http://v.test/x.html"}, Image, "exactly one \"%d\""},
        Refusal{
            "ViralWithTwoNumbers", {"--viral-format", "http://v.test/%d/%d"}, Image, "exactly one \"%d\""},
        Refusal{"ViralWithOtherConversion", {"--viral-format", "http://v.test/%d/%s"}, Image, "exactly one"},
        Refusal{
            "ViralWithPercentSign", {"--viral-format", "http://v.test/%d?a=100%25"}, Image, "exactly one"},
        Refusal{"ViralLongerThanItsRoom", {"--viral-format", kMaxViral + "x"}, Image, "at most 199"},
        // A good value does not get written while another one is refused.
        Refusal{"GoodTitleWithBadViral", {"--title", "Fine", "--viral-format", "x"}, Image, "exactly one"},
        Refusal{
            "ResellerNumberWouldOverflow", {"--reseller-id", "-2147483648"}, Image, "at least -2147383648"},
        Refusal{"NoBlockMarker", {"--title", "Fine"}, WithoutBlock, "no branding block"},
        Refusal{"TwoBlocks", {"--title", "Fine"}, TwoBlocks, "occurs 4 times"},
        Refusal{"SecondMarkerMissing", {"--title", "Fine"}, SecondMarkerMissing, "incomplete"},
        Refusal{"BlockCutShort", {"--title", "Fine"}, BlockCutShort, "incomplete"},
        Refusal{
            "NoViralMarker", {"--viral-format", "http://v.test/%d"}, WithoutViralSlot, "no viral link slot"},
        Refusal{"TwoViralSlots", {"--viral-format", "http://v.test/%d"}, TwoViralSlots, "occurs 2 times"},
        Refusal{"ShowHasNoMarker", {"--show"}, WithoutBlock, "no branding block"},
        Refusal{"IdNotANumber", {"--reseller-id", "12x"}, Image, "whole number", 2},
        Refusal{"IdOutOfRange", {"--third-id", "2147483648"}, Image, "whole number", 2},
        Refusal{"UnknownOption", {"--colour", "red"}, Image, "unknown option", 2},
        Refusal{"NothingToWrite", {}, Image, "nothing to write", 2},
        Refusal{"ShowWithValues", {"--show", "--title", "x"}, Image, "--show", 2}),
    [](const auto& info) { return info.param.name; });

TEST_F(BrandTool, WritesTheBlockSoThatTheProgramTakesIt) {
  const test::ProgramImage image = test::MakeProgramImage();
  const auto path = Program(image.bytes);
  ASSERT_EQ(::chmod(path.c_str(), 0751), 0);
  // One less than the 60 characters refused above, which leaves room for the closing zero.
  const std::string longest(59, 'T');
  const test::ProcessResult result =
      Brand({"--reseller-id", "54321", "--second-id", "7", "--third-id", "-3", "--title", longest, "--name",
             "Acme & Co", "--link", "https://acme.example/a b?x=1&y=2", "--long-title", "Acme Long Watch"},
            path);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("wrote product title: \"" + longest + "\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("cleared the unbranded flag"), std::string::npos);
  EXPECT_NE(result.out.find("check word"), std::string::npos);

  const Bytes after = test::ReadBytes(path);
  ASSERT_EQ(after.size(), image.bytes.size());
  // The file must keep its size and each byte outside the block, since a shift or a stray write
  // would damage the rest of a real program.
  for (size_t i = 0; i < after.size(); ++i) {
    const bool inBlock = i >= image.blockAt && i < image.blockAt + test::kBlockBytes;
    if (!inBlock) {
      ASSERT_EQ(after[i], image.bytes[i]) << "byte " << i << " outside the block changed";
    }
  }
  BrandingBlock b;
  // Ok from the program's own loader shows that the tool's flag, texts and check word are what the
  // program accepts.
  ASSERT_EQ(LoadBrandingFrom(after.data() + image.blockAt, test::kBlockBytes, "http://club.test", b),
            BrandingStatus::Ok);
  EXPECT_TRUE(b.fromBlock);
  EXPECT_EQ(b.resellerId, 54321);
  EXPECT_EQ(b.secondId, 7);
  EXPECT_EQ(b.thirdId, -3);
  EXPECT_EQ(b.productTitle, longest);
  EXPECT_EQ(b.resellerName, "Acme & Co");
  EXPECT_EQ(b.resellerLinkNoScheme, "https://acme.example/a b?x=1&y=2");

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the mode set by chmod above to compare
  // with.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(test::ListTree(m_dir.Path()), std::vector<std::string>{"program"});
}

// Only control characters are refused: bytes above 127 (UTF-8) are written.
TEST_F(BrandTool, TextsBeyondAsciiAreWrittenAsGiven) {
  const test::ProgramImage image = test::MakeProgramImage();
  const auto path = Program(image.bytes);
  // The literals are split after \xa4 and \x89 because the "c" that follows is a hex digit and
  // would otherwise become part of the escape.
  ASSERT_EQ(Brand({"--title",
                   "W\xc3\xa4"
                   "chter ~ Pro",
                   "--name",
                   "\xc3\x89"
                   "cole \xe2\x80\x93 Co"},
                  path)
                .exitCode,
            0);
  const Bytes after = test::ReadBytes(path);
  BrandingBlock b;
  ASSERT_EQ(LoadBrandingFrom(after.data() + image.blockAt, test::kBlockBytes, "http://club.test", b),
            BrandingStatus::Ok);
  EXPECT_EQ(b.productTitle,
            "W\xc3\xa4"
            "chter ~ Pro");
  EXPECT_EQ(b.resellerName,
            "\xc3\x89"
            "cole \xe2\x80\x93 Co");
}

TEST_F(BrandTool, FieldsNotGivenKeepWhatTheFileCarries) {
  const test::ProgramImage image = test::MakeProgramImage();
  const auto path = Program(image.bytes);
  // The first run sets a long title and a name. The second gives no name, so "Acme" must survive
  // it, and its title is shorter, so the old tail must be gone.
  ASSERT_EQ(Brand({"--title", "A Much Longer Title", "--name", "Acme"}, path).exitCode, 0);
  ASSERT_EQ(Brand({"--title", "Short", "--reseller-id", "100009"}, path).exitCode, 0);
  const Bytes after = test::ReadBytes(path);
  // A shorter text leaves nothing of the longer one behind in its field.
  Bytes title(after.begin() + static_cast<std::ptrdiff_t>(image.blockAt + test::kTitleAt),
              after.begin() + static_cast<std::ptrdiff_t>(image.blockAt + test::kTitleAt + test::kTitleSize));
  // A zero-filled field with "Short" at its start. Comparing the whole field catches old bytes
  // behind the closing zero, which a check of the loaded text would miss.
  Bytes expected(test::kTitleSize, 0);
  test::PutText(expected, 0, test::kTitleSize, "Short");
  EXPECT_EQ(title, expected);
  BrandingBlock b;
  ASSERT_EQ(LoadBrandingFrom(after.data() + image.blockAt, test::kBlockBytes, "http://club.test", b),
            BrandingStatus::Ok);
  EXPECT_EQ(b.productTitle, "Short");
  EXPECT_EQ(b.resellerName, "Acme");
  // The number shown is the stored one less 100000: 100009 gives 9.
  EXPECT_EQ(b.ResellerNumber(), 9);
}

TEST_F(BrandTool, ViralFormatAloneLeavesTheBlockUnbranded) {
  const test::ProgramImage image = test::MakeProgramImage();
  const auto path = Program(image.bytes);
  const std::string longest = "http://v.test/%d/" + std::string(199 - 17, 'x');
  const test::ProcessResult result = Brand({"--viral-format", longest}, path);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Bytes after = test::ReadBytes(path);
  EXPECT_EQ(ViralLinkFormatFrom(after.data() + image.slotAt, "built-in"), longest);
  // A non-zero flag word means unbranded. Writing the viral slot must not clear it, or the program
  // would take the block's values as branded.
  EXPECT_NE(test::GetWord(after, image.blockAt + test::kFlagAt), 0u);
  // Only the slot's format room changed.
  for (size_t i = 0; i < after.size(); ++i) {
    // The room runs from the format's start to the end of the slot. The slot's marker and the
    // whole branding block lie outside it and must stay as they were.
    const bool inRoom = i >= image.slotAt + test::kViralFormatAt && i < image.slotAt + test::kViralSlotBytes;
    if (!inRoom) {
      ASSERT_EQ(after[i], image.bytes[i]) << "byte " << i;
    }
  }
}

TEST_F(BrandTool, ShowTellsWhetherTheCheckWordHolds) {
  const test::ProgramImage image = test::MakeProgramImage();
  const auto path = Program(image.bytes);
  test::ProcessResult shown = Brand({"--show"}, path);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("unbranded"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("viral link format: \"http://club.test/viral/%d.html\""), std::string::npos);

  ASSERT_EQ(Brand({"--title", "Acme Watch"}, path).exitCode, 0);
  shown = Brand({"--show"}, path);
  EXPECT_NE(shown.out.find("product title: \"Acme Watch\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("(holds)"), std::string::npos) << shown.out;

  Bytes bytes = test::ReadBytes(path);
  // Changes a single bit in the name field without renewing the check word, which shows that the
  // word covers the name as well as the title just written.
  bytes[image.blockAt + test::kNameAt] ^= 1;
  test::WriteBytes(path, bytes);
  shown = Brand({"--show"}, path);
  // A check word that does not hold is something to report, not an error, so --show still ends
  // with 0 and leaves the damaged bytes alone.
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.out.find("does NOT hold"), std::string::npos) << shown.out;
  EXPECT_EQ(test::ReadBytes(path), bytes);
}

}  // namespace
}  // namespace rs
