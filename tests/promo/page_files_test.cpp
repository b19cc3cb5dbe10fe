/*
 * Checks the path by which a page or address reaches the user's browser. The text helpers come
 * first, then WriteWholeFile and OpenInBrowser, and last OpenViaRedirect, which joins them: it
 * checks the target, writes a redirect page into the private folder and opens that file.
 * FakeXdgOpen and NoXdgOpen stand in for the desktop's handler, and RecordingBoxes keeps the
 * messages a user would see, so a test can tell what was written, opened and reported.
 */
#include "promo/page_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_xdg_open.h"
#include "recording_boxes.h"
#include "temp_folder.h"

namespace rs {
namespace {

namespace fs = std::filesystem;
using test::FakeXdgOpen;

std::string Read(const fs::path& path) {
  return FakeXdgOpen::Read(path);
}

TEST(FileExtension, Cases) {
  struct Case {
    const char* argument;
    const char* extension;
  };
  // The extension runs from the last dot to the end of the text and is put in lower case. Nothing
  // is treated as a path or query: "?x=1" stays on it, a dot in a folder's name counts, and a text
  // without a dot comes back whole.
  const Case cases[] = {
      {".JPG", ".jpg"},
      {"x.jpeg", ".jpeg"},
      {"http://host/Images/Ad.JPG", ".jpg"},
      {"a.jpg?x=1", ".jpg?x=1"},
      {"NoDotAtAll", "nodotatall"},
      {"", ""},
      {"/home/u/my.folder/FILE", ".folder/file"},
      {"name.", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.argument), c.extension) << c.argument;
}

TEST(FillTemplate, PutsValuesInOrderAndNeverFormats) {
  EXPECT_EQ(FillTemplate("<%s|%s>", {"a", "b"}), "<a|b>");
  // A value that looks like a placeholder or a format stays as it is.
  EXPECT_EQ(FillTemplate("%s and %s", {"%s%d", "%n"}), "%s%d and %n");
  // Only %s is a placeholder, so a lone % and %d stay. Missing values leave their %s in the text,
  // and values left over are dropped.
  EXPECT_EQ(FillTemplate("100% %d %s", {"x"}), "100% %d x");
  EXPECT_EQ(FillTemplate("%s %s", {"one"}), "one %s");
  EXPECT_EQ(FillTemplate("%s", {"one", "two"}), "one");
}

TEST(ReplaceAll, EveryOccurrenceAndNoRescan) {
  EXPECT_EQ(ReplaceAll("A LINK and LINK", "LINK", "x"), "A x and x");
  // The search goes on behind the inserted text; looking at it again would find LINK in it without
  // end.
  EXPECT_EQ(ReplaceAll("LINK", "LINK", "LINKLINK"), "LINKLINK");
  EXPECT_EQ(ReplaceAll("LINK", "LINK", ""), "");
  // An empty search text would match at every position, so it is taken as nothing to replace.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(RedirectPage, PlainAddress) {
  EXPECT_EQ(RedirectPage("http://www.example.com/a?b=1"),
            "<HTML><HEAD><TITLE>Redirect</TITLE>\n"
            "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=http://www.example.com/a?b=1\">\n"
            "</HEAD><BODY><br><br><br><center>If you are not redirected automatically, please "
            "<a href=\"http://www.example.com/a?b=1\" style=\"color:#000000\">click here</a>"
            "</center></BODY></HTML>");
}

// The address stands in two quoted attributes, so quotes, angle brackets and & become entities in
// both. Without that, the "> in it would end the attribute and let the script run.
TEST(RedirectPage, MarkupInTheAddressIsEscaped) {
  EXPECT_EQ(RedirectPage("http://x/?a=1&b=\"><script>alert('x')</script>"),
            "<HTML><HEAD><TITLE>Redirect</TITLE>\n"
            "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; "
            "URL=http://x/?a=1&amp;b=&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\">\n"
            "</HEAD><BODY><br><br><br><center>If you are not redirected automatically, please "
            "<a href=\"http://x/?a=1&amp;b=&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\" "
            "style=\"color:#000000\">click here</a>"
            "</center></BODY></HTML>");
}

TEST(RedirectPage, EmptyAddress) {
  EXPECT_EQ(RedirectPage(""),
            "<HTML><HEAD><TITLE>Redirect</TITLE>\n"
            "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=\">\n"
            "</HEAD><BODY><br><br><br><center>If you are not redirected automatically, please "
            "<a href=\"\" style=\"color:#000000\">click here</a>"
            "</center></BODY></HTML>");
}

// The whole scheme must stand at the very start, in upper or lower case. A leading space, a bare
// host name or a longer scheme such as httpx is refused.
TEST(IsWebAddress, OnlyHttpAndHttps) {
  struct Case {
    const char* target;
    bool web;
  };
  const Case cases[] = {
      {"http://www.example.com/", true},
      {"https://www.example.com/", true},
      {"HTTP://X", true},
      {"hTtPs://x", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<b>x</b>", false},
      {" http://x", false},
      {"www.example.com", false},
      {"/home/user/page.html", false},
      {"httpx://x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.target), c.web) << c.target;
}

class WriteWholeFileTest : public ::testing::Test {
 protected:
  test::TempFolder m_folder;
  test::RecordingBoxes m_boxes;
};

TEST_F(WriteWholeFileTest, WritesTheBytesAndTruncates) {
  const std::string path = (m_folder / "page.html").string();
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // write under test. Being longer than the new content, it would leave a tail if the file weren't
  // truncated.
  std::ofstream(path) << "a much longer text that was there before";
  // The zero in the middle shows that the length given counts, not the first zero.
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_TRUE(WriteWholeFile(path, bytes, sizeof bytes, m_boxes));
  EXPECT_EQ(Read(path), std::string(bytes, sizeof bytes));
  EXPECT_TRUE(m_boxes.shown.empty());
  EXPECT_TRUE(WriteWholeFile(path, std::string_view(), m_boxes));
  EXPECT_EQ(Read(path), "");
}

TEST_F(WriteWholeFileTest, NewFileIsTheUsersOnly) {
  const std::string path = (m_folder / "new.html").string();
  ASSERT_TRUE(WriteWholeFile(path, "x", m_boxes));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 077 masks the rights of group and others; none of them may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(WriteWholeFileTest, DoesNotWriteThroughAPlantedLink) {
  const fs::path victim = m_folder / "victim";
  std::ofstream(victim) << "precious";
  const std::string path = (m_folder / "temp_ruvavud_help.html").string();
  // The link sits at the very name about to be written; following it would overwrite the file it
  // points to.
  fs::create_symlink(victim, path);
  EXPECT_FALSE(WriteWholeFile(path, "page", m_boxes));
  EXPECT_EQ(Read(victim), "precious");
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "Failed to write file " + path);
  EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(m_boxes.shown[0].buttons, MessageButtons::Ok);
}

TEST_F(WriteWholeFileTest, RefusesWhatIsNotAPlainFile) {
  const fs::path folder = m_folder / "a-folder";
  fs::create_directory(folder);
  const fs::path fifo = m_folder / "a-fifo";
  // Opening a FIFO for writing normally waits until a reader comes, and none does here, so the
  // refusal must also come without blocking.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path missing = m_folder / "no-such-folder" / "page.html";
  for (const fs::path& path : {folder, fifo, missing}) {
    m_boxes.shown.clear();
    EXPECT_FALSE(WriteWholeFile(path.string(), "page", m_boxes)) << path;
    ASSERT_EQ(m_boxes.shown.size(), 1u) << path;
    EXPECT_EQ(m_boxes.shown[0].text, "Failed to write file " + path.string());
  }
}

TEST(ShowErrorMessage, FormatsItsOneArgument) {
  test::RecordingBoxes boxes;
  // The path holds a %s of its own, which must come out as it went in and not be formatted again.
  ShowErrorMessage(boxes, "Failed to write file %s", "/x/100%s.html");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Failed to write file /x/100%s.html");
  EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(boxes.shown[0].buttons, MessageButtons::Ok);
}

constexpr const char* kRefused =
    "Unable to activate your Internet browser\n\nPlease activate your browser and enter the address:\n\n";

TEST(OpenInBrowser, AcceptedRefusedAndMissingHandler) {
  test::RecordingBoxes boxes;
  {
    FakeXdgOpen xdgOpen;
    EXPECT_TRUE(OpenInBrowser("http://www.example.com/", true, boxes));
    ASSERT_EQ(xdgOpen.opened().size(), 1u);
    EXPECT_EQ(xdgOpen.opened()[0].target, "http://www.example.com/");
    EXPECT_TRUE(boxes.shown.empty());

    xdgOpen.SetExitStatus(4);
    // With the flag false a refusal is only returned, which leaves the caller free to show its own
    // message.
    EXPECT_FALSE(OpenInBrowser("http://www.example.com/x", false, boxes));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(OpenInBrowser("http://www.example.com/x", true, boxes));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, std::string(kRefused) + "http://www.example.com/x");
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(xdgOpen.opened().size(), 3u);
  }
  boxes.shown.clear();
  test::NoXdgOpen none;
  EXPECT_FALSE(OpenInBrowser("/tmp/page.html", true, boxes));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, std::string(kRefused) + "/tmp/page.html");
}

class OpenViaRedirectTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so both folders must stay ahead of m_dir,
  // whose places are taken from their paths.
  OpenViaRedirectTest()
      : m_dir(TempDirPlaces{m_runtime.path().string(), m_tmp.path().string(), ::geteuid()}) {}

  std::string PagePath() const { return (m_runtime / "ridge-sentinel" / "temp_ruvavud_help.html").string(); }

  test::TempFolder m_runtime;
  test::TempFolder m_tmp;
  PrivateTempDir m_dir;
  test::RecordingBoxes m_boxes;
  FakeXdgOpen m_xdgOpen;
};

TEST_F(OpenViaRedirectTest, WritesThePageIntoThePrivateFolderAndOpensIt) {
  std::string path;
  // An empty path asks for the default file name and receives the full path of the file written.
  EXPECT_TRUE(OpenViaRedirect("http://club.example/url2/?r=1&u=x", true, path, m_boxes, m_dir));
  EXPECT_EQ(path, PagePath());
  const auto opened = m_xdgOpen.opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, PagePath());
  EXPECT_EQ(opened[0].contents, RedirectPage("http://club.example/url2/?r=1&u=x"));
  EXPECT_TRUE(m_boxes.shown.empty());

  // The path is kept; the next page overwrites the file.
  EXPECT_TRUE(OpenViaRedirect("https://other.example/", true, path, m_boxes, m_dir));
  EXPECT_EQ(path, PagePath());
  EXPECT_EQ(Read(path), RedirectPage("https://other.example/"));
}

TEST_F(OpenViaRedirectTest, AnEmptyTargetIsWrittenAndOpened) {
  std::string path;
  // IsWebAddress refuses an empty text, but here an empty target is let through and gives a page
  // with an empty address.
  EXPECT_TRUE(OpenViaRedirect("", true, path, m_boxes, m_dir));
  ASSERT_EQ(m_xdgOpen.opened().size(), 1u);
  EXPECT_EQ(m_xdgOpen.opened()[0].contents, RedirectPage(""));
}

TEST_F(OpenViaRedirectTest, AGivenPathNamesTheFileInThePrivateFolder) {
  // Every page goes into the folder checked at the time of the write, also
  // when the path given lies elsewhere.
  std::string path = (m_runtime / "own_redirect.html").string();
  EXPECT_TRUE(OpenViaRedirect("http://x/", true, path, m_boxes, m_dir));
  EXPECT_EQ(path, (m_runtime / "ridge-sentinel" / "own_redirect.html").string());
  EXPECT_EQ(Read(path), RedirectPage("http://x/"));
  EXPECT_FALSE(fs::exists(m_runtime / "own_redirect.html"));
}

TEST_F(OpenViaRedirectTest, OtherSchemesGetNoPage) {
  for (const char* target :
       {"javascript:alert(document.cookie)", "file:///etc/passwd", "data:text/html,x", "/home/user/x.html"}) {
    m_boxes.shown.clear();
    std::string path;
    EXPECT_FALSE(OpenViaRedirect(target, true, path, m_boxes, m_dir)) << target;
    ASSERT_EQ(m_boxes.shown.size(), 1u) << target;
    EXPECT_EQ(m_boxes.shown[0].text, std::string(kRefused) + target);
    // The second call is silent, so the count stays at the one box of the first.
    EXPECT_FALSE(OpenViaRedirect(target, false, path, m_boxes, m_dir)) << target;
    EXPECT_EQ(m_boxes.shown.size(), 1u) << target;
  }
  EXPECT_TRUE(m_xdgOpen.opened().empty());
  EXPECT_FALSE(fs::exists(PagePath()));
}

TEST_F(OpenViaRedirectTest, ARefusalNamesTheAddressNotTheFile) {
  m_xdgOpen.SetExitStatus(3);
  std::string path;
  // The browser was asked to open the page file, yet the message carries the address, which is
  // what the user can type in by hand.
  EXPECT_FALSE(OpenViaRedirect("http://www.example.com/", true, path, m_boxes, m_dir));
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, std::string(kRefused) + "http://www.example.com/");
  EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_FALSE(OpenViaRedirect("http://www.example.com/", false, path, m_boxes, m_dir));
  EXPECT_EQ(m_boxes.shown.size(), 1u);
}

TEST_F(OpenViaRedirectTest, AFileThatCannotBeWrittenIsNotOpened) {
  // Asking for the folder makes it, and the link below needs it to exist.
  ASSERT_FALSE(m_dir.Folder().empty());
  test::TempFolder elsewhere;
  const fs::path victim = elsewhere / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, PagePath());
  std::string path;
  EXPECT_FALSE(OpenViaRedirect("http://www.example.com/", true, path, m_boxes, m_dir));
  EXPECT_EQ(Read(victim), "precious");
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "Failed to write file " + PagePath());
  EXPECT_TRUE(m_xdgOpen.opened().empty());
}

}  // namespace
}  // namespace rs
