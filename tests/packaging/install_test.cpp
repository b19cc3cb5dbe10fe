// Installs the built program into a temporary prefix and builds the Debian
// package from the same tree, then looks at what a user would get.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

// Pixel sizes that both the list of installed files and the check of the PNG headers go through: a
// size added here needs an icon in its own hicolor folder.
const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// Goes into the failure messages, so that a failed tool's own output shows in the test log.
std::string Describe(const test::ProcessResult& result) {
  return "exit " + std::to_string(result.exitCode) + "\nout: " + result.out + "\nerr: " + result.err;
}

// One install shared by the cases: it copies the whole program.
class InstallTest : public ::testing::Test {
 protected:
  // Runs once, before the first case. The folder has to exist before the install starts, because
  // Prefix() reads s_dir. The result is only stored here; SetUp judges it.
  static void SetUpTestSuite() {
    s_dir = new test::TempDir;
    s_install = test::RunProcess(RS_CMAKE, {"--install", RS_BUILD_DIR, "--prefix", Prefix().string()});
  }
  // Deletes the folder after the last case. The null pointer marks that Prefix() must not be
  // called any more.
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A failed assertion here skips the body of the case, so a failed install shows cmake's output
  // in place of a row of missing files.
  void SetUp() override { ASSERT_EQ(s_install.exitCode, 0) << Describe(s_install); }

  static fs::path Prefix() { return s_dir->Path() / "prefix"; }

  static inline test::TempDir* s_dir = nullptr;
  static inline test::ProcessResult s_install;
};

// Uses EXPECT for each path, so one run names every missing file and not just the first.
TEST_F(InstallTest, EveryFileInItsPlace) {
  const fs::path share = Prefix() / "share";
  std::vector<fs::path> expected = {
      Prefix() / "bin/ridge-sentinel",
      Prefix() / "bin/rs-brand",
      share / "applications/ridge-sentinel.desktop",
      share / "metainfo/example.orchardgateworks.RidgeSentinel.metainfo.xml",
      share / "man/man1/ridge-sentinel.1.gz",
      share / "man/man1/rs-brand.1.gz",
      share / "doc/ridge-sentinel/copyright",
      share / "doc/ridge-sentinel/changelog.gz",
  };
  for (int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    expected.push_back(share / "icons/hicolor" / folder / "apps/ridge-sentinel.png");
  }
  for (const fs::path& path : expected) EXPECT_TRUE(fs::is_regular_file(path)) << path;
  for (const char* program : {"bin/ridge-sentinel", "bin/rs-brand"}) {
    // The bit for users who are neither the owner nor in the group: a program that only its
    // installer can start would fail here.
    const fs::perms perms = fs::status(Prefix() / program).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
  }
}

TEST_F(InstallTest, IconsHaveTheSizeTheirFolderNames) {
  for (int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const test::Bytes png =
        test::ReadBytes(Prefix() / "share/icons/hicolor" / folder / "apps/ridge-sentinel.png");
    // The last byte read below is at offset 23, so a shorter file has to end the test first.
    ASSERT_GE(png.size(), 24u) << folder;
    // Width and height of the IHDR chunk, big-endian, at offsets 16 and 20.
    auto word = [&](size_t at) {
      // The first byte weighs most: a width of 256 is stored as 0, 0, 1, 0 and gives 1 << 8 = 256.
      return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(word(16), size) << folder;
    EXPECT_EQ(word(20), size) << folder;
  }
}

TEST_F(InstallTest, DesktopEntryAndMetainfoValidate) {
  const auto desktop = test::RunProcess(RS_DESKTOP_FILE_VALIDATE,
                                        {(Prefix() / "share/applications/ridge-sentinel.desktop").string()});
  EXPECT_EQ(desktop.exitCode, 0) << Describe(desktop);
  // The validator can print hints and still exit with 0, so its output has to be empty as well.
  EXPECT_EQ(desktop.out + desktop.err, "") << "desktop-file-validate has hints or warnings";

  // With --no-net the result does not depend on a network connection or on the web addresses in
  // the file being reachable.
  const auto metainfo = test::RunProcess(
      RS_APPSTREAMCLI,
      {"validate", "--no-net",
       (Prefix() / "share/metainfo/example.orchardgateworks.RidgeSentinel.metainfo.xml").string()});
  EXPECT_EQ(metainfo.exitCode, 0) << Describe(metainfo);
}

// The menu shows what the entry says: a wrong Exec or Icon still validates.
TEST_F(InstallTest, DesktopEntryStartsTheInstalledProgramWithItsIcon) {
  const test::Bytes bytes = test::ReadBytes(Prefix() / "share/applications/ridge-sentinel.desktop");
  std::map<std::string, std::string> keys;
  std::string line;
  // A line is taken over when its newline comes, so a last line without one would not be seen.
  for (const auto byte : bytes) {
    if (byte != '\n') {
      line += static_cast<char>(byte);
      continue;
    }
    // Splits at the first "=", so a value may hold more of them. Group headings without "=" are
    // passed over, and emplace keeps the first value of a key that occurs again.
    if (const size_t equals = line.find('='); equals != std::string::npos)
      keys.emplace(line.substr(0, equals), line.substr(equals + 1));
    line.clear();
  }
  // A missing key reads as an empty string, which fails the comparisons with a fixed text but
  // passes the StartupNotify check below: leaving that key out is allowed.
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Ridge Sentinel");
  EXPECT_FALSE(keys["Comment"].empty());
  EXPECT_EQ(keys["Categories"], "Network;Monitor;");
  EXPECT_EQ(keys["Exec"], "ridge-sentinel");
  EXPECT_EQ(keys["Icon"], "ridge-sentinel");
  // A second start hands over to the running copy and ends without a window
  // of its own, which would leave a launcher's busy cursor spinning.
  EXPECT_NE(keys["StartupNotify"], "true");
  // Ties the entry to the installed files: Exec and Icon are bare names, so each must match a file
  // that the install put in place.
  EXPECT_TRUE(fs::is_regular_file(Prefix() / "bin" / keys["Exec"]));
  EXPECT_TRUE(fs::is_regular_file(Prefix() / "share/icons/hicolor/48x48/apps" / (keys["Icon"] + ".png")));
}

// What the program tells a user it does: it shows a notice and plays no
// sound, so neither the menu nor the software centre may promise one.
TEST_F(InstallTest, DesktopEntryAndMetainfoPromiseNoSound) {
  // Lowers ASCII letters only, byte by byte, and leaves other bytes as they are. This makes the
  // search below find a word at the start of a sentence too.
  const auto lower = [](const fs::path& file) {
    std::string text;
    for (const auto byte : test::ReadBytes(file))
      text += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
    return text;
  };
  const std::string desktop = lower(Prefix() / "share/applications/ridge-sentinel.desktop");
  const std::string metainfo =
      lower(Prefix() / "share/metainfo/example.orchardgateworks.RidgeSentinel.metainfo.xml");
  // These are searched as parts of words: "hear" also finds "hearing" and "alarm" finds "alarms".
  // A harmless word such as "heart" would fail the test as well.
  for (const char* word : {"hear", "sound", "alarm", "beep", "listen"}) {
    EXPECT_EQ(desktop.find(word), std::string::npos) << word << " in:\n" << desktop;
    EXPECT_EQ(metainfo.find(word), std::string::npos) << word << " in:\n" << metainfo;
  }
}

// The manual page as groff source (gzip -dc of the installed page).
std::string ManualPage(const fs::path& prefix, const std::string& program) {
  // The quotes keep a prefix with spaces in one piece. A failure is noted with EXPECT, as ASSERT
  // cannot be used in a function that returns a value; the caller then searches whatever output
  // there was.
  const auto page = test::RunProcess(
      "/bin/sh", {"-c", "gzip -dc '" + (prefix / "share/man/man1" / (program + ".1.gz")).string() + "'"});
  EXPECT_EQ(page.exitCode, 0) << Describe(page);
  return page.out;
}

TEST_F(InstallTest, ManualPagesNameTheirProgramAndItsWords) {
  for (const std::string program : {"ridge-sentinel", "rs-brand"}) {
    const std::string page = ManualPage(Prefix(), program);
    // In groff source a minus sign is written "\-", so the program's name, a space and "\- " must
    // follow the NAME heading directly.
    EXPECT_NE(page.find(".SH NAME\n" + program + " \\- "), std::string::npos) << page;
    EXPECT_NE(page.find("\\-\\-help"), std::string::npos) << program;
    EXPECT_NE(page.find("\\-\\-version"), std::string::npos) << program;
  }
}

// Every option that --help lists ("  --name ..." lines, several to a line
// when they share one) is an item of the manual page's OPTIONS section.
TEST_F(InstallTest, ManualPagesListEveryOptionOfTheHelp) {
  for (const std::string program : {"ridge-sentinel", "rs-brand"}) {
    SCOPED_TRACE(program);
    const auto help = test::RunProcess((Prefix() / "bin" / program).string(), {"--help"});
    ASSERT_EQ(help.exitCode, 0) << Describe(help);
    std::vector<std::string> options;
    std::istringstream helpLines(help.out);
    for (std::string line; std::getline(helpLines, line);) {
      if (line.rfind("  --", 0) != 0) continue;
      std::istringstream words(line);
      // Takes words as long as they start with "--". A line "  --one, --two  Some text" gives
      // "--one", with its comma removed, and "--two", then stops at "Some"; a value's placeholder
      // ends the list in the same way.
      for (std::string word; words >> word && word.rfind("--", 0) == 0;) {
        if (word.back() == ',') word.pop_back();
        options.push_back(word);
      }
    }
    // With no options found the loop at the end would check nothing and the test would pass.
    ASSERT_FALSE(options.empty()) << help.out;

    // The item tags of the OPTIONS section: the line after each .TP.
    const std::string page = ManualPage(Prefix(), program);
    const size_t start = page.find("\n.SH OPTIONS\n");
    ASSERT_NE(start, std::string::npos) << page;
    // Starting one further on skips the newline that opens the OPTIONS heading, which would
    // otherwise be found again as the end. If OPTIONS is the last section, the text runs to the
    // end of the page.
    const size_t end = page.find("\n.SH ", start + 1);
    std::istringstream section(page.substr(start, end == std::string::npos ? end : end - start));
    std::vector<std::string> tags;
    bool tagNext = false;
    for (std::string line; std::getline(section, line);) {
      // The added space gives an option that ends its line a character to be followed by, which
      // the check below asks for. tagNext is set after this step, so it speaks of the line before.
      if (tagNext) tags.push_back(line + " ");
      tagNext = line == ".TP";
    }
    for (const std::string& option : options) {
      // As groff source: every "-" written "\-", the tag ending after it.
      std::string source;
      for (const char c : option) source += c == '-' ? "\\-" : std::string(1, c);
      // The character after the option must end it: "--title" is looked for as "\-\-title" and
      // does not match a tag that holds only "\-\-titles". Without this a longer option could
      // stand in for a missing shorter one.
      const bool listed = std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) {
        const size_t at = tag.find(source);
        return at != std::string::npos && (tag[at + source.size()] == ' ' || tag[at + source.size()] == '"');
      });
      EXPECT_TRUE(listed) << option << " is not an item of OPTIONS";
    }
  }
}

TEST_F(InstallTest, InstalledProgramsAnswerVersionAndHelp) {
  const auto version = test::RunProcess((Prefix() / "bin/ridge-sentinel").string(), {"--version"});
  EXPECT_EQ(version.exitCode, 0) << Describe(version);
  // A match at position 0 means that the output starts with this line; more lines may follow.
  // RS_VERSION_TEXT is joined to its neighbours by the compiler and so must be a string literal.
  EXPECT_EQ(version.out.rfind("Ridge Sentinel " RS_VERSION_TEXT "\n", 0), 0u) << version.out;

  const auto help = test::RunProcess((Prefix() / "bin/ridge-sentinel").string(), {"--help"});
  EXPECT_EQ(help.exitCode, 0) << Describe(help);
  EXPECT_NE(help.out.find("Usage: ridge-sentinel"), std::string::npos) << help.out;

  const auto tool = test::RunProcess((Prefix() / "bin/rs-brand").string(), {"--version"});
  EXPECT_EQ(tool.exitCode, 0) << Describe(tool);
  EXPECT_EQ(tool.out, "rs-brand (Ridge Sentinel) " RS_VERSION_TEXT "\n");
}

// Changes the program in the prefix that the whole suite shares. It stands last because
// InstalledProgramsAnswerVersionAndHelp expects the unbranded title, and gtest runs the cases in
// the order of their definition unless told to shuffle them.
TEST_F(InstallTest, InstalledCopyCanBeBranded) {
  const std::string program = (Prefix() / "bin/ridge-sentinel").string();
  const auto brand = test::RunProcess((Prefix() / "bin/rs-brand").string(),
                                      {"--reseller-id", "154321", "--title", "Acme Site Watch", program});
  ASSERT_EQ(brand.exitCode, 0) << Describe(brand);
  const auto version = test::RunProcess(program, {"--version"});
  EXPECT_EQ(version.exitCode, 0) << Describe(version);
  EXPECT_EQ(version.out, "Acme Site Watch " RS_VERSION_TEXT "\nReseller number: 54321\n");
}

// The package built from the same tree, unpacked without installing it.
class PackageTest : public ::testing::Test {
 protected:
  // Builds the package once for all cases, into the temporary folder. s_deb is settled here,
  // before a case writes a second package, acme.deb, into the same folder.
  static void SetUpTestSuite() {
    s_dir = new test::TempDir;
    s_cpack = test::RunProcess(RS_CPACK, {"--config", std::string(RS_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                                          s_dir->Path().string()});
    for (const auto& entry : fs::directory_iterator(s_dir->Path())) {
      if (entry.path().extension() == ".deb") s_deb = entry.path();
    }
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    // The exit code is checked first, then the file, as cpack could end well and still leave no
    // .deb there.
    ASSERT_EQ(s_cpack.exitCode, 0) << Describe(s_cpack);
    ASSERT_FALSE(s_deb.empty()) << "no package was made: " << Describe(s_cpack);
  }

  // Reads from the unbranded package. dpkg-deb ends the value with a newline, so callers compare
  // with "\n" at the end.
  static std::string Field(const std::string& name) {
    const auto result = test::RunProcess(RS_DPKG_DEB, {"--field", s_deb.string(), name});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    return result.out;
  }

  static inline test::TempDir* s_dir = nullptr;
  static inline test::ProcessResult s_cpack;
  static inline fs::path s_deb;
};

TEST_F(PackageTest, ControlDataNamesTheLibrariesTheBinariesLink) {
  EXPECT_EQ(Field("Package"), "ridge-sentinel\n");
  EXPECT_EQ(Field("Version"), RS_VERSION_TEXT "\n");
  const std::string depends = Field("Depends");
  // Searched as parts of the field, so version bounds and package names with a suffix, such as
  // libqt6core6t64, match too.
  for (const char* library : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libcurl4", "libsqlite3-0",
                              "zlib1g", "libc6", "xdg-utils"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
  }
}

// The platform plugins are no library the binaries link, so no library
// dependency brings them; an install without recommended packages still
// gets them.
TEST_F(PackageTest, ThePlatformPluginsAreDependedOnNotOnlyRecommended) {
  const std::string depends = Field("Depends");
  for (const char* plugin : {"qt6-qpa-plugins", "qt6-wayland"}) {
    const size_t at = depends.find(plugin);
    ASSERT_NE(at, std::string::npos) << plugin << " missing from: " << depends;
    // Named alone, not as one choice of several.
    const size_t before = depends.rfind(',', at);
    const size_t after = depends.find(',', at);
    // Cuts out the item between the commas around the name: from "a, qt6-wayland | x, b" it takes
    // " qt6-wayland | x", which fails. With no comma before, the start is 0 and the unsigned
    // length wraps round to after, which is the right length.
    const std::string item =
        depends.substr(before == std::string::npos ? 0 : before + 1,
                       after == std::string::npos ? std::string::npos : after - before - 1);
    EXPECT_EQ(item.find('|'), std::string::npos) << item;
  }
}

TEST_F(PackageTest, NothingFromTheBuildTree) {
  const auto control = test::RunProcess(RS_DPKG_DEB, {"--info", s_deb.string()});
  ASSERT_EQ(control.exitCode, 0) << Describe(control);
  const auto contents = test::RunProcess(RS_DPKG_DEB, {"--contents", s_deb.string()});
  ASSERT_EQ(contents.exitCode, 0) << Describe(contents);
  // Covers the control data and the list of packed paths, not what is inside the packed files.
  for (const std::string& text : {control.out, contents.out}) {
    EXPECT_EQ(text.find(RS_BUILD_DIR), std::string::npos) << text;
    EXPECT_EQ(text.find(RS_SOURCE_DIR), std::string::npos) << text;
  }

  const fs::path root = s_dir->Path() / "unpacked";
  const auto unpack = test::RunProcess(RS_DPKG_DEB, {"-x", s_deb.string(), root.string()});
  ASSERT_EQ(unpack.exitCode, 0) << Describe(unpack);
  std::vector<std::string> tree = test::ListTree(root);
  for (const std::string& path : tree) {
    // The paths are relative to the unpacked root, so they start with "usr" and not with a slash.
    EXPECT_TRUE(path.rfind("usr", 0) == 0) << "outside /usr: " << path;
  }
  EXPECT_NE(std::find(tree.begin(), tree.end(), "usr/bin/ridge-sentinel"), tree.end());
  EXPECT_NE(std::find(tree.begin(), tree.end(), "usr/share/applications/ridge-sentinel.desktop"), tree.end());
  // The packaged program is whole: stripping kept its branding block.
  const auto version = test::RunProcess((root / "usr/bin/ridge-sentinel").string(), {"--version"});
  EXPECT_EQ(version.exitCode, 0) << Describe(version);
  EXPECT_EQ(version.out.rfind("Ridge Sentinel " RS_VERSION_TEXT "\n", 0), 0u) << version.out;
}

// Debian's own checks of a package: no error at all (warnings are left to
// the notes of a release).
TEST_F(PackageTest, LintianFindsNoError) {
  const auto lintian = test::RunProcess(RS_LINTIAN, {"--no-cfg", s_deb.string()});
  std::istringstream lines(lintian.out);
  // Each error line becomes a failure of its own, with its text. The exit code below also catches
  // a run that ended badly without such a line.
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  EXPECT_EQ(lintian.exitCode, 0) << Describe(lintian);
}

// The changelog's latest entry is this very package and version.
TEST_F(PackageTest, ChangelogNamesThePackageAndItsVersion) {
  // The cases share s_dir, so each one unpacks into a subfolder with a name of its own.
  const fs::path root = s_dir->Path() / "changelog";
  ASSERT_EQ(test::RunProcess(RS_DPKG_DEB, {"-x", s_deb.string(), root.string()}).exitCode, 0);
  const fs::path changelog = s_dir->Path() / "changelog.txt";
  const auto unpack = test::RunProcess(
      "/bin/sh", {"-c", "gzip -dc '" + (root / "usr/share/doc/ridge-sentinel/changelog.gz").string() +
                            "' > '" + changelog.string() + "'"});
  ASSERT_EQ(unpack.exitCode, 0) << Describe(unpack);
  for (const std::string field : {"Source", "Version"}) {
    const auto parsed =
        test::RunProcess(RS_DPKG_PARSECHANGELOG, {"-l", changelog.string(), "--show-field", field});
    EXPECT_EQ(parsed.exitCode, 0) << Describe(parsed);
    // The changelog calls the name Source where the control data has Package, so that one field is
    // looked up under the other name. Both tools end the value with a newline.
    EXPECT_EQ(parsed.out, Field(field == "Source" ? "Package" : field)) << field;
  }
}

TEST_F(PackageTest, ResellerBrandsThePackageBeforeShippingIt) {
  const fs::path branded = s_dir->Path() / "acme.deb";
  const auto brand = test::RunProcess(
      RS_BRAND_DEB,
      {s_deb.string(), branded.string(), "--reseller-id", "154321", "--title", "Acme Site Watch"},
      {"RS_BRAND=" RS_BRAND_TOOL});
  ASSERT_EQ(brand.exitCode, 0) << Describe(brand);

  // Unpacks the branded copy and runs its program, so the title and number are read from what a
  // customer would get.
  const fs::path root = s_dir->Path() / "branded";
  ASSERT_EQ(test::RunProcess(RS_DPKG_DEB, {"-x", branded.string(), root.string()}).exitCode, 0);
  const auto version = test::RunProcess((root / "usr/bin/ridge-sentinel").string(), {"--version"});
  EXPECT_EQ(version.out, "Acme Site Watch " RS_VERSION_TEXT "\nReseller number: 54321\n")
      << Describe(version);

  // The checksums dpkg verifies after installing still match the branded program.
  const fs::path control = s_dir->Path() / "control";
  ASSERT_EQ(test::RunProcess(RS_DPKG_DEB, {"-e", branded.string(), control.string()}).exitCode, 0);
  // The paths in md5sums are relative to the root of the package, so the check has to run from the
  // unpacked folder.
  const auto check = test::RunProcess("/bin/sh", {"-c", "cd '" + root.string() + "' && md5sum --quiet -c '" +
                                                            (control / "md5sums").string() + "'"});
  EXPECT_EQ(check.exitCode, 0) << Describe(check);
  // Field reads only the unbranded package, so the branded one's Depends is fetched here for the
  // comparison.
  EXPECT_EQ(Field("Depends"), [&] {
    const auto result = test::RunProcess(RS_DPKG_DEB, {"--field", branded.string(), "Depends"});
    return result.out;
  }()) << "branding changes the program only";
}

}  // namespace
}  // namespace rs
