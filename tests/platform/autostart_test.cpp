/*
 * Checks the desktop entry that starts the program at logon: its text, its writing and removal on
 * disk, and its default place. The text is judged by reading it back as a desktop would: KeyValue
 * picks a line, Unescape undoes the string escapes, and ParseExec splits Exec into arguments,
 * which must equal the path given and "boot". The tests on disk work in a temporary folder of
 * their own and look at what is left after a failure as well as at the result. The last fixture
 * changes environment variables of the whole process and puts them back.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "obey_file_modes.h"
#include "process_runner.h"
#include "temp_folder.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  // A file that cannot be opened reads as empty text, so a comparison with a text that is not
  // empty also proves that the file is there.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next step looks at it. The folder must exist already.
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception. The order of
  // the names is unspecified, so callers compare the list only where one name is expected and
  // otherwise count.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// The escapes of a string value undone; empty when one is unknown.
std::optional<std::string> Unescape(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    // A backslash at the very end escapes nothing and makes the value invalid.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: return std::nullopt;
    }
  }
  return text;
}

// The command line a desktop builds from an entry's Exec key, by the Desktop
// Entry rules: the escapes of a string value are undone first, then the
// value is split into arguments by the quoting rules, then the field codes
// are expanded (here only "%%", the entry uses no other). Empty when the
// value breaks a rule.
std::optional<std::vector<std::string>> ParseExec(const std::string& value) {
  // This has to come before the quoting rules, as both use the backslash: \\" in the file becomes
  // \" here and a plain quote in the argument below.
  const std::optional<std::string> undone = Unescape(value);
  if (!undone) return std::nullopt;
  const std::string& unescaped = *undone;

  // Characters that may not stand in an argument without quotes. The blank is among them, though
  // the loop for unquoted arguments ends at a blank before it looks here.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < unescaped.size()) {
    // A run of blanks separates arguments just as one does, and makes no empty argument; "" in
    // quotes would make one.
    if (unescaped[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (unescaped[i] == '"') {
      ++i;
      bool closed = false;
      while (i < unescaped.size()) {
        const char c = unescaped[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '`' || c == '$') return std::nullopt;  // must be escaped inside quotes
        if (c == '\\') {
          if (i == unescaped.size()) return std::nullopt;
          const char next = unescaped[i++];
          // Inside quotes a backslash may stand before these four characters only; before another
          // one the value is invalid, not taken literally.
          if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
          argument += next;
          continue;
        }
        argument += c;
      }
      // A quoted argument is quoted in whole.
      if (!closed || (i < unescaped.size() && unescaped[i] != ' ')) return std::nullopt;
    } else {
      while (i < unescaped.size() && unescaped[i] != ' ') {
        if (reserved.find(unescaped[i]) != std::string::npos) return std::nullopt;
        argument += unescaped[i++];
      }
    }
    std::string expanded;
    for (size_t j = 0; j < argument.size(); ++j) {
      if (argument[j] != '%') {
        expanded += argument[j];
        continue;
      }
      // A percent sign counts only when doubled: "100%%" gives "100%", while "%f" or a single "%"
      // at the end is refused. A path that holds "%f" must therefore be written with "%%f".
      if (j + 1 == argument.size() || argument[j + 1] != '%') return std::nullopt;
      expanded += '%';
      ++j;
    }
    arguments.push_back(expanded);
  }
  return arguments;
}

// The value of the one line of the entry with this key.
std::optional<std::string> KeyValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  std::optional<std::string> value;
  for (std::string line; std::getline(lines, line);) {
    // The key has to start the line and be followed at once by "=", so a search for Exec passes
    // over TryExec. A second line with the key makes the result empty, as a reader could take
    // either.
    if (line.rfind(key + "=", 0) != 0) continue;
    if (value) return std::nullopt;
    value = line.substr(key.size() + 1);
  }
  return value;
}

std::optional<std::string> ExecValue(const std::string& entry) {
  return KeyValue(entry, "Exec");
}

// A string value as a desktop reads it: blanks around the value dropped
// (GLib drops those in front, KDE those at both ends), then the escapes
// undone. Empty when an escape is unknown.
std::optional<std::string> StringValueRead(const std::string& value) {
  // Blanks are dropped before the escapes are undone, so a blank that belongs to the path survives
  // at either end only when written as \s. A value of nothing but blanks gives an empty string.
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  return Unescape(first == std::string::npos ? std::string() : value.substr(first, last - first + 1));
}

std::optional<fs::path> FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  // The first folder with a match wins, as in a shell.
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

TEST(AutostartEntryTest, TextForAPathWithBlankQuoteDollarAndBackslash) {
  // Exec is escaped twice and TryExec once. In Exec a quote becomes \" by the quoting rules and
  // then \\" as a string value, and one backslash grows to four. In TryExec the quote and the
  // dollar stay as they are and a backslash is merely doubled.
  const std::optional<std::string> text =
      AutostartEntryText(R"(/opt/Ridge Apps/say "hi"/$HOME/back\slash/ridge-sentinel)");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Ridge Sentinel\n"
            "Comment=Website monitor, started at logon\n"
            R"(Exec="/opt/Ridge Apps/say \\"hi\\"/\\$HOME/back\\\\slash/ridge-sentinel" boot)"
            "\n"
            R"(TryExec=/opt/Ridge Apps/say "hi"/$HOME/back\\slash/ridge-sentinel)"
            "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Paths a desktop must start exactly as given, with "boot" after them.
const std::vector<std::string> kAwkwardPaths = {
    "/usr/bin/ridge-sentinel",
    "/home/u/My Programs/ridge-sentinel",
    R"(/home/u/say "hi"/ridge-sentinel)",
    "/home/u/$HOME/$(reboot)/ridge-sentinel",
    R"(/home/u/back\slash\\two/ridge-sentinel)",
    R"(/home/u/\"mixed $ \ "/ridge-sentinel)",
    "/home/u/`id`/ridge-sentinel",
    "/home/u/100%/%f %U %%/ridge-sentinel",
    "/home/u/it's;a&b|c<d>e*f?g#h~i(j)/ridge-sentinel",
    "/home/u/tab\there/line\nfeed/cr\rx/ridge-sentinel",
    " /leading and trailing blanks ",
    "/home/j\xc3\xbcrgen/\xe7\xa8\x8b\xe5\xba\x8f/ridge-sentinel",
};

TEST(AutostartEntryTest, DesktopCommandLineIsExactlyTheProgramAndBoot) {
  for (const std::string& path : kAwkwardPaths) {
    SCOPED_TRACE(path);
    const std::optional<std::string> text = AutostartEntryText(path);
    ASSERT_TRUE(text);
    // A line feed in the path must have been escaped: written raw it would end the Exec line
    // early, and the arguments read back would not match.
    const std::optional<std::string> exec = ExecValue(*text);
    ASSERT_TRUE(exec) << *text;
    const std::optional<std::vector<std::string>> argv = ParseExec(*exec);
    ASSERT_TRUE(argv) << "Exec=" << *exec;
    EXPECT_EQ(*argv, (std::vector<std::string>{path, "boot"})) << "Exec=" << *exec;
  }
}

// A desktop skips an entry whose TryExec names no executable file: the key
// must name exactly the program that Exec starts, unquoted.
TEST(AutostartEntryTest, TryExecNamesExactlyTheProgram) {
  for (const std::string& path : kAwkwardPaths) {
    SCOPED_TRACE(path);
    const std::optional<std::string> text = AutostartEntryText(path);
    ASSERT_TRUE(text);
    const std::optional<std::string> tryExec = KeyValue(*text, "TryExec");
    ASSERT_TRUE(tryExec) << *text;
    // An empty optional never equals the path, so an unknown escape fails here too.
    EXPECT_EQ(StringValueRead(*tryExec), path) << "TryExec=" << *tryExec;
  }
}

TEST(AutostartEntryTest, DesktopFileValidateAcceptsTheEntry) {
  const std::optional<fs::path> validator = FindOnPath("desktop-file-validate");
  ASSERT_TRUE(validator)
      << "desktop-file-validate (desktop-file-utils) is not installed; scripts/setup.sh installs it";
  test::TempFolder folder;
  for (const std::string& path : kAwkwardPaths) {
    SCOPED_TRACE(path);
    // The file is the same for each path, so after the first round Enable replaces an entry
    // instead of making one.
    const fs::path file = folder / "autostart" / kAutostartFileName;
    ASSERT_TRUE(XdgAutostart(file).Enable(path));
    const test::ProcessResult result = test::RunProcess(validator->string(), {file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Anything printed fails the test, even if the validator ends with 0.
    EXPECT_EQ(result.out + result.err, "");
  }
}

TEST(AutostartEntryTest, PathsNoEntryCanHoldAreRefused) {
  // In order: no path; bytes that never occur in UTF-8; a slash in overlong form; a surrogate; a
  // three-byte character cut after two; the control characters 07 and 7F; and a zero byte, which
  // needs the explicit length of 13 to be part of the string. Tab, line feed and carriage return
  // are accepted above, because string values have escapes for them.
  for (const std::string& path :
       {std::string(), std::string("/home/u/\xff\xfe/ridge-sentinel"),
        std::string("/home/u/\xc0\xaf/overlong"), std::string("/home/u/\xed\xa0\x80/surrogate"),
        std::string("/home/u/cut\xe2\x82"), std::string("/home/u/bell\x07"), std::string("/home/u/del\x7f"),
        std::string("/home/u/nul\0x", 13)}) {
    EXPECT_FALSE(AutostartEntryText(path)) << path;
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // Neither this folder nor its parent exists when a test starts; a test that needs them makes
  // them or lets Enable do so.
  fs::path Folder() const { return m_home / "config" / "autostart"; }
  fs::path Entry() const { return Folder() / kAutostartFileName; }

  test::TempFolder m_home;
};

TEST_F(XdgAutostartTest, EnableMakesTheFolderAndWritesTheWholeEntry) {
  XdgAutostart autostart(Entry());
  ASSERT_TRUE(autostart.Enable("/opt/rs/ridge-sentinel"));
  EXPECT_EQ(ReadText(Entry()), *AutostartEntryText("/opt/rs/ridge-sentinel"));
  // A new folder is the user's alone; the entry is readable like any other.
  struct stat folderInfo {};
  ASSERT_EQ(::stat(Folder().c_str(), &folderInfo), 0);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
  struct stat entryInfo {};
  ASSERT_EQ(::stat(Entry().c_str(), &entryInfo), 0);
  EXPECT_EQ(entryInfo.st_mode & 0777, 0644u);
  // The entry alone: no temporary file may stay beside it.
  EXPECT_EQ(FolderEntries(Folder()), std::vector<std::string>{kAutostartFileName});
}

TEST_F(XdgAutostartTest, EnableReplacesAnEarlierEntryAndKeepsOtherFiles) {
  ASSERT_TRUE(fs::create_directories(Folder()));
  // The earlier text is longer than the new one, so writing over it without cutting the file would
  // leave a tail of "#" that the comparison finds.
  WriteText(
      Entry(),
      "[Desktop Entry]\nExec=/old/place/ridge-sentinel boot\nwith a much longer text than the new one\n" +
          std::string(4096, '#'));
  WriteText(Folder() / "other.desktop", "other");
  ASSERT_TRUE(XdgAutostart(Entry()).Enable("/new/place/ridge-sentinel"));
  EXPECT_EQ(ReadText(Entry()), *AutostartEntryText("/new/place/ridge-sentinel"));
  EXPECT_EQ(ReadText(Folder() / "other.desktop"), "other");
  EXPECT_EQ(FolderEntries(Folder()).size(), 2u);
}

TEST_F(XdgAutostartTest, DisableRemovesTheEntryAndItsAbsenceIsNoError) {
  XdgAutostart autostart(Entry());
  EXPECT_TRUE(autostart.Disable());  // no folder at all
  ASSERT_TRUE(autostart.Enable("/opt/rs/ridge-sentinel"));
  EXPECT_TRUE(autostart.Disable());
  EXPECT_FALSE(fs::exists(Entry()));
  // Now the folder exists and just the entry is missing, unlike in the first call.
  EXPECT_TRUE(autostart.Disable());
}

TEST_F(XdgAutostartTest, RefusedPathLeavesTheEarlierEntry) {
  XdgAutostart autostart(Entry());
  ASSERT_TRUE(autostart.Enable("/opt/rs/ridge-sentinel"));
  // The byte FF makes the path invalid UTF-8, so it is refused; the entry must not have been
  // touched by then.
  EXPECT_FALSE(autostart.Enable("/opt/\xff/ridge-sentinel"));
  EXPECT_EQ(ReadText(Entry()), *AutostartEntryText("/opt/rs/ridge-sentinel"));
}

// Each way the entry cannot be written: nothing partial is left behind and
// an earlier entry, where there is one, stays as it was.
TEST_F(XdgAutostartTest, FolderThatCannotBeMadeGivesFalse) {
  // Only the parent is made, so that a plain file can take the name of the autostart folder.
  ASSERT_TRUE(fs::create_directories(Folder().parent_path()));
  WriteText(Folder(), "a file where the folder belongs");
  EXPECT_FALSE(XdgAutostart(Entry()).Enable("/opt/rs/ridge-sentinel"));
  EXPECT_EQ(ReadText(Folder()), "a file where the folder belongs");
}

TEST_F(XdgAutostartTest, EntryThatCannotBeReplacedLeavesNoTemporaryFile) {
  // A folder with something in it where the entry belongs: the temporary
  // file is written, and the rename over the folder fails.
  ASSERT_TRUE(fs::create_directories(Entry()));
  WriteText(Entry() / "keep", "keep");
  EXPECT_FALSE(XdgAutostart(Entry()).Enable("/opt/rs/ridge-sentinel"));
  EXPECT_EQ(FolderEntries(Folder()), std::vector<std::string>{kAutostartFileName});
  EXPECT_EQ(ReadText(Entry() / "keep"), "keep");
  // Removal fails as well, since the folder in the entry's place is not empty; that is reported,
  // unlike an entry that is absent.
  EXPECT_FALSE(XdgAutostart(Entry()).Disable());
}

TEST_F(XdgAutostartTest, UnwritableFolderLeavesTheEarlierEntry) {
  ASSERT_TRUE(fs::create_directories(Folder()));
  WriteText(Entry(), "earlier entry");
  // Without write permission on the folder no name in it can be added, replaced or removed,
  // although the entry file itself could still be written.
  ASSERT_EQ(::chmod(Folder().c_str(), 0500), 0);
  {
    const test::ObeyFileModes obey;
    // Root is not held back by file modes, so without this check the two calls below could succeed
    // and the test would say nothing about modes.
    ASSERT_TRUE(obey.active());
    EXPECT_FALSE(XdgAutostart(Entry()).Enable("/opt/rs/ridge-sentinel"));
    EXPECT_FALSE(XdgAutostart(Entry()).Disable());
  }
  ::chmod(Folder().c_str(), 0700);
  EXPECT_EQ(ReadText(Entry()), "earlier entry");
  EXPECT_EQ(FolderEntries(Folder()), std::vector<std::string>{kAutostartFileName});
}

// The place of the entry follows $XDG_CONFIG_HOME, and ~/.config when it is
// unset, empty or relative.
class DefaultEntryPathTest : public ::testing::Test {
 protected:
  DefaultEntryPathTest() {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // unset variable is kept apart from an empty one, so that the destructor can restore either
      // exactly.
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~DefaultEntryPathTest() override {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(DefaultEntryPathTest, FollowsXdgConfigHome) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(XdgAutostart::DefaultEntryPath(), fs::path("/elsewhere/config/autostart/ridge-sentinel.desktop"));
  // Both values must lead to the folder under HOME. Unset is tried after the loop, since setenv
  // can give a variable an empty value but not remove it.
  for (const char* unusable : {"", "relative/config"}) {
    ::setenv("XDG_CONFIG_HOME", unusable, 1);
    EXPECT_EQ(XdgAutostart::DefaultEntryPath(),
              fs::path("/home/someone/.config/autostart/ridge-sentinel.desktop"))
        << "XDG_CONFIG_HOME=" << unusable;
  }
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(XdgAutostart::DefaultEntryPath(),
            fs::path("/home/someone/.config/autostart/ridge-sentinel.desktop"));
}

}  // namespace
}  // namespace rs
