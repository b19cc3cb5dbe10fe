// The built program, branded by the tool, as a user would start it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "promo/branding.h"
#include "rs/config.h"
#include "test_blocks.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

// Each test gets its own copy of the built program, because branding changes the executable itself
// and RS_PROGRAM must stay as built for the other tests.
class BrandedExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    fs::create_directories(Home());
    m_program = m_dir.Path() / "bin" / "ridge-sentinel";
    fs::create_directories(m_program.parent_path());
    fs::copy_file(RS_PROGRAM, m_program);
  }

  fs::path Home() const { return m_dir.Path() / "home"; }

  // HOME and XDG_CONFIG_HOME point into the temporary directory, so an empty Home() afterwards
  // shows that the run stored nothing there. The offscreen platform lets Qt start without a
  // display.
  test::ProcessResult Run(const std::string& option) {
    return test::RunProcess(m_program.string(), {option},
                            {"HOME=" + Home().string(), "XDG_CONFIG_HOME=" + (Home() / ".config").string(),
                             "QT_QPA_PLATFORM=offscreen"});
  }

  test::ProcessResult Brand(std::vector<std::string> args) {
    args.push_back(m_program.string());
    return test::RunProcess(RS_BRAND_TOOL, args);
  }

  // Finds the block in the program as it is now on disk and checks on the way that its marker
  // occurs exactly twice, the second time kSecondMarkerAt bytes after the first. EXPECT is used
  // because the fatal ASSERT macros need a function that returns void.
  size_t BlockOffset() {
    const test::Bytes bytes = test::ReadBytes(m_program);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(test::kTestBlockMarker);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(text.find(test::kTestBlockMarker, at + 1), at + test::kSecondMarkerAt);
    EXPECT_EQ(text.find(test::kTestBlockMarker, at + test::kSecondMarkerAt + 1), std::string::npos);
    // The first and last match are the same place, so there is no second viral marker.
    EXPECT_EQ(text.find(test::kTestViralMarker), text.rfind(test::kTestViralMarker));
    return at;
  }

  test::TempDir m_dir;
  fs::path m_program;
};

TEST_F(BrandedExecutable, UnbrandedPrintsTheBuiltInValues) {
  const test::ProcessResult result = Run("--version");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, std::string("Ridge Sentinel ") + RS_VERSION + "\nReseller number: 1\n");
  EXPECT_TRUE(test::ListTree(Home()).empty());
}

TEST_F(BrandedExecutable, BrandedTitleAndResellerNumberTakeEffect) {
  BlockOffset();  // exactly one block and one slot to find
  const test::ProcessResult branded =
      Brand({"--reseller-id", "54321", "--title", "Acme Site Watch", "--name", "Acme", "--link",
             "http://acme.example/", "--viral-format", "http://acme.example/viral/%d.html"});
  ASSERT_EQ(branded.exitCode, 0) << branded.err;
  // The copy must come out of branding with the permissions of the built program, or it could no
  // longer be started.
  EXPECT_TRUE(fs::status(m_program).permissions() == fs::status(RS_PROGRAM).permissions());

  const test::ProcessResult version = Run("--version");
  EXPECT_EQ(version.exitCode, 0) << version.err;
  // The stored number is shown less 100000: 54321 - 100000 = -45679.
  EXPECT_EQ(version.out, std::string("Acme Site Watch ") + RS_VERSION + "\nReseller number: -45679\n");
  const test::ProcessResult help = Run("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Acme Site Watch"), std::string::npos);
  EXPECT_NE(help.out.find("boot"), std::string::npos);
  EXPECT_TRUE(test::ListTree(Home()).empty()) << "the store was touched";
}

// The block as built carries the product's own title: branding the reseller
// number alone leaves it there.
TEST_F(BrandedExecutable, ResellerNumberAloneKeepsTheProductTitle) {
  const test::ProcessResult branded = Brand({"--reseller-id", "54321"});
  ASSERT_EQ(branded.exitCode, 0) << branded.err;
  const test::ProcessResult version = Run("--version");
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, std::string("Ridge Sentinel ") + RS_VERSION + "\nReseller number: -45679\n");
  EXPECT_TRUE(test::ListTree(Home()).empty()) << "the store was touched";
}

TEST_F(BrandedExecutable, DamagedBlockStopsVersionWithTheMessage) {
  // Branding comes first so that the block has a valid check word for the change below to break.
  ASSERT_EQ(Brand({"--reseller-id", "54321", "--title", "Acme Site Watch"}).exitCode, 0);
  test::Bytes bytes = test::ReadBytes(m_program);
  // Turns the "m" of "Acme" (0x6d) into "l" (0x6c). The title is still plain text, so the check
  // word has to reveal the damage.
  bytes[BlockOffset() + test::kTitleAt + 2] ^= 0x01;
  test::WriteBytes(m_program, bytes);

  const test::ProcessResult result = Run("--version");
  EXPECT_EQ(result.exitCode, 1);
  // Nothing may reach standard output, so a damaged title is not printed before the program stops.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, BrandingDamageMessage() + "\n");
  EXPECT_TRUE(test::ListTree(Home()).empty());
}

}  // namespace
}  // namespace rs
