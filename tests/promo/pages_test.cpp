#include "promo/pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_xdg_open.h"
#include "promo/page_files.h"
#include "recording_boxes.h"
#include "temp_folder.h"

namespace rs {
namespace {

namespace fs = std::filesystem;
using test::FakeXdgOpen;

// The test's texts are written with "\n"; the pages break lines with CR LF.
std::string CrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reseller id 154321 less 100000 gives the 54321 seen in the expected viral links. The & in the
// link makes a page that forgets to escape it differ from the expected text.
BrandingBlock Branding(std::string title) {
  BrandingBlock branding;
  branding.resellerId = 154321;
  branding.resellerName = "Acme & Sons";
  branding.resellerLink = "http://club.example/url2/?r=54321&u=http://acme.example/";
  branding.productTitle = std::move(title);
  return branding;
}

PromoPagesContext Context(const BrandingBlock& branding) {
  PromoPagesContext context;
  // The context holds only a pointer, so the BrandingBlock must outlive it. A temporary would bind
  // to the parameter and leave that pointer dangling, which is why tests name their branding
  // first. The message boxes and the folder are left out here, since building a page's text needs
  // neither.
  context.branding = &branding;
  context.viralLinkFormat = "http://club.example/viral/%d.html";
  context.salesSite = "http://sales.example";
  context.referenceHost1 = "ref-one.example";
  context.referenceHost2 = "ref-two.example";
  return context;
}

// TITLE stands for the product's title, once in the head and once as the heading. It is a marker
// of the tests, replaced with ReplaceAll, not one of the template's placeholders.
constexpr std::string_view kFrameHead =
    "<html>\n"
    "<head>\n"
    "<title>TITLE</title>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "</head>\n"
    "<body bgcolor=\"#e0e0e0\">\n"
    "<table width=\"700\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\" "
    "bgcolor=\"#ffffff\">\n"
    "<tr><td align=\"center\">\n"
    "<table width=\"600\" border=\"0\" cellpadding=\"10\" cellspacing=\"0\"><tr><td>\n"
    "<p align=\"center\"><font face=\"Verdana\" size=\"6\" color=\"#b00000\">TITLE</font></p>\n";
constexpr std::string_view kFrameTail =
    "</td></tr></table>\n"
    "</td></tr>\n"
    "</table>\n"
    "</body>\n"
    "</html>\n";

std::string ExpectedDistributePage(const std::string& title, std::string_view salesLine) {
  return CrLf(
      ReplaceAll(std::string(kFrameHead), "TITLE", title) +
      "<font face=\"Verdana\" size=\"2\" color=\"#000000\">\n"
      "<p align=\"center\"><b>You Now Have Master Resale/Giveaway Rights To This Software</b></p>\n"
      "<p></p>\n"
      "<p>You may distribute this software in any way you wish. You can sell it (and keep all the "
      "money), add it as a bonus to other items you sell, include it in packages or membership sites, "
      "or just give it away as a valuable gift for your visitors or newsletter subscribers.</p>\n"
      "<p>" +
      std::string(salesLine) +
      "</p>\n"
      "</font>\n" +
      std::string(kFrameTail));
}

TEST(DistributePage, BuiltInTitleOffersTheSalesPage) {
  const BrandingBlock branding = Branding("Ridge Sentinel");
  EXPECT_EQ(
      DistributePage(Context(branding)),
      ExpectedDistributePage("Ridge Sentinel",
                             "To download the ready-made sales page for this software, "
                             "<a href='http://sales.example/dl/RidgeSentinelMiniSite.html'>click here</a>"));
}

TEST(DistributePage, AResellersTitleOffersNone) {
  // The title must match exactly: another case or one trailing space already makes it a
  // reseller's, and the sales line is then an empty paragraph.
  for (const char* title : {"Acme Site Watch", "ridge sentinel", "Ridge Sentinel "}) {
    const BrandingBlock branding = Branding(title);
    EXPECT_EQ(DistributePage(Context(branding)), ExpectedDistributePage(title, "")) << title;
  }
}

TEST(DistributePage, TemplateHasTwoPlaceholdersAndNoViralLink) {
  const std::string page = DistributePageTemplate();
  // The two %s take the title, for the head and the heading. The sales line has a marker of its
  // own, and the viral link's marker is absent, though FillDistributePage still replaces it in a
  // template that has one.
  EXPECT_EQ(Count(page, "%s"), 2u);
  EXPECT_EQ(Count(page, "SALES_PAGE_LINK"), 1u);
  EXPECT_EQ(Count(page, "VIRAL_LINK"), 0u);
}

TEST(DistributePage, ATemplateCarryingTheViralLinkGetsIt) {
  // SALES_PAGE_LINK vanishes because the title isn't the built-in one; VIRAL_LINK is replaced both
  // times, with reseller number 54321 in place of the format's %d.
  const BrandingBlock branding = Branding("Acme Site Watch");
  EXPECT_EQ(
      FillDistributePage("<title>%s</title><h1>%s</h1><a href='VIRAL_LINK'>VIRAL_LINK</a>SALES_PAGE_LINK",
                         Context(branding)),
      "<title>Acme Site Watch</title><h1>Acme Site Watch</h1>"
      "<a href='http://club.example/viral/54321.html'>http://club.example/viral/54321.html</a>");
}

TEST(DistributePage, TitleIsNeverAFormat) {
  // Were the first filled-in title searched again, its own %s would take the value meant for the
  // heading.
  const BrandingBlock branding = Branding("100% %s %d");
  const std::string page = DistributePage(Context(branding));
  EXPECT_EQ(Count(page, "<title>100% %s %d</title>"), 1u);
  EXPECT_EQ(Count(page, ">100% %s %d</font>"), 1u);
}

TEST(HelpPage, TemplateShape) {
  const std::string page = HelpPageTemplate("ref-one.example", "ref-two.example");
  // The title twice, then the reseller's link and name: the order matters, since the values are
  // put in by position.
  EXPECT_EQ(Count(page, "%s"), 4u);
  // Equal counts mean that no "\n" lacks its "\r" and, with the next line, that no "\r" stands
  // alone.
  EXPECT_EQ(Count(page, "\n"), Count(page, "\r\n"));
  EXPECT_EQ(Count(page, "\r"), Count(page, "\r\n"));
  EXPECT_EQ(page.rfind("<html>\r\n", 0), 0u);
  EXPECT_NE(page.find("<body bgcolor=\"#e0e0e0\">"), std::string::npos);
  EXPECT_NE(page.find("<table width=\"700\""), std::string::npos);
  EXPECT_NE(page.find("<table width=\"600\""), std::string::npos);
  EXPECT_NE(page.find("<font face=\"Verdana\" size=\"2\" color=\"#000000\">"), std::string::npos);
  EXPECT_NE(page.find("ref-one.example and ref-two.example"), std::string::npos);

  // The sections in order, the last two headed in red.
  const char* headings[] = {
      "<p><b>Adding and Deleting Websites</b></p>",
      "<p><b>Import And Export</b></p>",
      "<p><b>Changes And History</b></p>",
      "<p><b>Filters</b></p>",
      "<p><b>Clear Status</b></p>",
      "<p><b>Web Browser</b></p>",
      "<p><b>Hide To Tray</b></p>",
      "<p><b>Settings</b></p>",
      "<p><b>Limitations Of The Software</b></p>",
      "<p><b><font color=\"#b00000\">What To Do If The Software Unable To Connect</font></b></p>",
      // One heading split over two lines.
      ("<p><b><font color=\"#b00000\">What To Do If The Software Repeatedly Connects You To The Internet "
       "When You Don't Want It To</font></b></p>"),
  };
  // Searching starts behind the frame, and each search begins at the heading found before it, so a
  // heading that stands too early in the page is not found.
  std::size_t from = page.find("Brought to you by");
  ASSERT_NE(from, std::string::npos);
  for (const char* heading : headings) {
    const std::size_t at = page.find(heading, from);
    ASSERT_NE(at, std::string::npos) << heading;
    from = at;
  }
  EXPECT_NE(page.find("every 10 minutes"), std::string::npos);
  EXPECT_NE(page.find("Passive"), std::string::npos);
}

// A change is reported only when the confirming read finds the same new
// page, so a page that differs at every read is never CHANGED: the help
// must not promise otherwise.
TEST(HelpPage, TellsWhichChangingPagesShowChanged) {
  const std::string page = HelpPageTemplate("ref-one.example", "ref-two.example");
  EXPECT_EQ(page.find("show CHANGED after every check"), std::string::npos);
  EXPECT_NE(page.find("a second read a second later shows the same new page"), std::string::npos);
  EXPECT_NE(page.find("different at every visit (a visitor counter, the time of day) never does"),
            std::string::npos);
}

// The help says what the program does today, in the README's words: the
// mail's security and login, the keyring, the reference hosts, the windows
// and the list's commands.
TEST(HelpPage, DescribesTheMailTheWindowsAndTheListsCommands) {
  const std::string page = HelpPageTemplate("ref-one.example", "ref-two.example");
  EXPECT_EQ(page.find("without a password or encryption"), std::string::npos);
  for (const char* words :
       {"587 for STARTTLS and 465 for TLS", "kept in the desktop's keyring",
        "name two hosts of your own network", "&quot;Changes&quot; window", "&quot;History&quot; window",
        "Links dragged from a browser", "Undo Delete", "F5 checks the selected rows",
        "Check at most [ ] sites at once", "Properties&hellip;", "Send Test Mail", "up to 100000 sites"}) {
    EXPECT_NE(page.find(words), std::string::npos) << words;
  }
}

TEST(HelpPage, TheFourValuesInTheirPlaces) {
  // The values carry %s and %d on purpose: the title goes in first, and its %s must not be taken
  // for the place of the link or name.
  BrandingBlock branding = Branding("Acme %s Watch");
  branding.resellerName = "Acme %d";
  const std::string page = HelpPage(Context(branding));
  const std::string head = CrLf(ReplaceAll(std::string(kFrameHead), "TITLE", "Acme %s Watch"));
  ASSERT_EQ(page.substr(0, head.size()), head);
  EXPECT_EQ(page.substr(head.size())
                .rfind("<p align=\"center\"><font face=\"Verdana\" size=\"2\"><b>Brought to you by<br><br>"
                       "<a href=\"http://club.example/url2/?r=54321&amp;u=http://acme.example/\">Acme "
                       "%d</a></b></font></p>\r\n",
                       0),
            0u);
  // Nothing else of the page changed: the title's own "%s" twice, no other.
  EXPECT_EQ(Count(page, "%s"), 2u);
  // The four %s of the template, 2 characters each, are the 8 taken off. Added are the title
  // twice, the link with its & grown to &amp;, and the name; title and name hold nothing to
  // escape, so their plain sizes fit.
  EXPECT_EQ(page.size(), HelpPageTemplate("ref-one.example", "ref-two.example").size() - 8 +
                             2 * branding.productTitle.size() + EscapeHtml(branding.resellerLink).size() +
                             branding.resellerName.size());
}

// A reseller's texts are shown as text: markup in them never reaches the
// browser as markup, and a link leads only where a redirect page may.
TEST(BrandedPages, TextsAreEscapedForTheirPlaces) {
  struct Case {
    const char* name;
    std::string title;
    std::string resellerName;
    std::string resellerLink;
    std::vector<std::string> expected;  // in the help page
  };
  const std::vector<Case> cases = {
      {"TitleClosesItsElement",
       "</title><script>alert(1)</script>",
       "Acme",
       "http://club.example/",
       {"<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>",
        "color=\"#b00000\">&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</font>"}},
      {"NameIsMarkup",
       "Acme Site Watch",
       "<img src=x onerror=alert(1)> & Co",
       "http://club.example/",
       {">&lt;img src=x onerror=alert(1)&gt; &amp; Co</a>"}},
      {"LinkLeavesItsAttribute",
       "Acme Site Watch",
       "Acme",
       "http://club.example/url2/?r=1&u=http://a.example/\" onmouseover=\"alert(1)\"><script>x</script>",
       {"<a href=\"http://club.example/url2/?r=1&amp;u=http://a.example/&quot; "
        "onmouseover=&quot;alert(1)&quot;"
        "&gt;&lt;script&gt;x&lt;/script&gt;\">"}},
      {"LinkOfAnotherScheme", "Acme Site Watch", "Acme", "javascript:alert(1)", {"<a href=\"\">Acme</a>"}},
      {"TitleInSingleQuotes",
       "it's <b>",
       "Acme",
       "http://club.example/",
       {"<title>it&#39;s &lt;b&gt;</title>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrandingBlock branding = Branding(c.title);
    branding.resellerName = c.resellerName;
    branding.resellerLink = c.resellerLink;
    const std::string help = HelpPage(Context(branding));
    for (const std::string& expected : c.expected)
      EXPECT_NE(help.find(expected), std::string::npos) << expected;
    const std::string distribute = DistributePage(Context(branding));
    // The help page shows all three texts and the resale-rights page the title, so both are
    // searched for markup that got through unescaped.
    for (const std::string& page : {help, distribute}) {
      EXPECT_EQ(page.find("<script"), std::string::npos) << page;
      EXPECT_EQ(page.find("<img"), std::string::npos) << page;
      EXPECT_EQ(page.find("javascript:"), std::string::npos) << page;
      EXPECT_EQ(page.find("\" onmouseover"), std::string::npos) << page;
    }
    EXPECT_EQ(Count(distribute, "<title>" + EscapeHtml(c.title) + "</title>"), 1u);
    EXPECT_EQ(Count(distribute, ">" + EscapeHtml(c.title) + "</font>"), 1u);
  }

  // A rebranded template's viral link takes the same escaping.
  const BrandingBlock branding = Branding("Acme Site Watch");
  PromoPagesContext context = Context(branding);
  context.viralLinkFormat = "http://club.example/viral/%d.html?a=1&b='x'";
  // The finished link is escaped in the attribute and in the text alike. The single quotes matter
  // because this template quotes its href with them, and a plain one would end the attribute.
  EXPECT_EQ(FillDistributePage("<a href='VIRAL_LINK'>VIRAL_LINK</a>", context),
            "<a href='http://club.example/viral/54321.html?a=1&amp;b=&#39;x&#39;'>"
            "http://club.example/viral/54321.html?a=1&amp;b=&#39;x&#39;</a>");
}

// The commands against a stand-in browser and a private folder of the test's.
class PromoPagesTest : public ::testing::Test {
 protected:
  PromoPagesTest()
      : m_dir(TempDirPlaces{m_runtime.path().string(), m_tmp.path().string(), ::geteuid()}),
        m_branding(Branding("Ridge Sentinel")) {
    // RedirectPagePath is shared by the whole process, so a path left by one test would send the
    // next one's redirect page to a file name it doesn't expect. It is cleared before and after
    // each test.
    RedirectPagePath().Set({});
  }
  ~PromoPagesTest() override { RedirectPagePath().Set({}); }

  // Points the context at the fixture's own members, so the pages must not outlive the fixture.
  PromoPages Pages() {
    PromoPagesContext context = Context(m_branding);
    context.boxes = &m_boxes;
    context.tempDir = &m_dir;
    return PromoPages(context);
  }
  std::string Folder() const { return (m_runtime / "ridge-sentinel").string(); }
  std::string PagePath() const { return Folder() + "/temp_ruvavud_help.html"; }

  test::TempFolder m_runtime;
  test::TempFolder m_tmp;
  PrivateTempDir m_dir;
  BrandingBlock m_branding;
  test::RecordingBoxes m_boxes;
  FakeXdgOpen m_xdgOpen;
};

TEST_F(PromoPagesTest, HelpAndResaleRightsPagesHaveAFileEach) {
  PromoPages pages = Pages();
  pages.ShowHelpPage();
  EXPECT_EQ(pages.helpPagePath(), PagePath());
  pages.ShowDistributePage();
  EXPECT_EQ(pages.helpPagePath(), PagePath());
  const std::string distributePath = Folder() + "/temp_ruvavud_distribute.html";
  EXPECT_EQ(pages.distributePagePath(), distributePath);
  const auto opened = m_xdgOpen.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].target, PagePath());
  EXPECT_EQ(opened[0].contents, HelpPage(Context(m_branding)));
  EXPECT_EQ(opened[1].target, distributePath);
  EXPECT_EQ(opened[1].contents, DistributePage(Context(m_branding)));
  // The second click left the first page as the browser may still read it.
  EXPECT_EQ(FakeXdgOpen::Read(PagePath()), HelpPage(Context(m_branding)));
  EXPECT_EQ(FakeXdgOpen::Read(distributePath), DistributePage(Context(m_branding)));
  // Two entries in the folder: no temporary or half-written file is left beside the pages.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 2);
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(PromoPagesTest, ARefusedOpenShowsTheHelpMessageOnly) {
  m_xdgOpen.SetExitStatus(3);
  PromoPages pages = Pages();
  pages.ShowHelpPage();
  pages.ShowDistributePage();
  // One box for each click. The open itself is done silently, so the longer message with the
  // address doesn't appear as well.
  ASSERT_EQ(m_boxes.shown.size(), 2u);
  for (const auto& shown : m_boxes.shown) {
    EXPECT_EQ(shown.text, "Unable to show help through your Internet browser");
    EXPECT_EQ(shown.icon, MessageIcon::Error);
    EXPECT_EQ(shown.buttons, MessageButtons::Ok);
  }
}

TEST_F(PromoPagesTest, AFileThatCannotBeWrittenIsReportedTwice) {
  // Folder() makes the folder, and the link must be in it before the page is shown.
  ASSERT_FALSE(m_dir.Folder().empty());
  test::TempFolder elsewhere;
  const fs::path victim = elsewhere / "victim";
  std::ofstream(victim) << "precious";
  const std::string distributePath = Folder() + "/temp_ruvavud_distribute.html";
  fs::create_symlink(victim, distributePath);
  PromoPages pages = Pages();
  pages.ShowDistributePage();
  EXPECT_EQ(FakeXdgOpen::Read(victim), "precious");
  // The failed write is reported first, and the command then adds its general message; nothing is
  // opened.
  ASSERT_EQ(m_boxes.shown.size(), 2u);
  EXPECT_EQ(m_boxes.shown[0].text, "Failed to write file " + distributePath);
  EXPECT_EQ(m_boxes.shown[1].text, "Unable to show help through your Internet browser");
  EXPECT_TRUE(m_xdgOpen.opened().empty());
}

TEST_F(PromoPagesTest, PromotionGoesThroughTheRedirectPage) {
  PromoPages pages = Pages();
  pages.OpenPromotion(pages.ViralLink());
  // The default path, once chosen, is kept in RedirectPagePath for later redirects and for the
  // deletion at exit.
  EXPECT_EQ(RedirectPagePath().Get(), PagePath());
  ASSERT_EQ(m_xdgOpen.opened().size(), 1u);
  EXPECT_EQ(m_xdgOpen.opened()[0].target, PagePath());
  EXPECT_EQ(m_xdgOpen.opened()[0].contents, RedirectPage("http://club.example/viral/54321.html"));
}

TEST_F(PromoPagesTest, PromotionWithAnEmptyLinkOpensAnEmptyRedirect) {
  // The free gift leads to the reseller's link, so clearing that gives an empty target. It still
  // opens a page and shows no error.
  m_branding.resellerLink.clear();
  PromoPages pages = Pages();
  pages.OpenPromotion(pages.FreeGiftTarget());
  ASSERT_EQ(m_xdgOpen.opened().size(), 1u);
  EXPECT_EQ(m_xdgOpen.opened()[0].contents, RedirectPage(""));
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(PromoPagesTest, PromotionUsesTheRedirectFileSetBefore) {
  const std::string own = Folder() + "/RidgeSentinel_redirect.html";
  ASSERT_FALSE(m_dir.Folder().empty());
  RedirectPagePath().Set(own);
  PromoPages pages = Pages();
  pages.OpenPromotion("http://advert.example/");
  EXPECT_EQ(RedirectPagePath().Get(), own);
  EXPECT_EQ(FakeXdgOpen::Read(own), RedirectPage("http://advert.example/"));
  EXPECT_FALSE(fs::exists(PagePath()));
}

TEST_F(PromoPagesTest, WithoutAPrivateFolderNothingIsWrittenAnywhere) {
  // The user id given is not that of the process, so a folder the process makes belongs to someone
  // else in the eyes of PrivateTempDir and is refused. The first place is empty, which leaves only
  // m_tmp to try.
  PrivateTempDir none(TempDirPlaces{"", m_tmp.path().string(), ::geteuid() + 1});
  PromoPagesContext context = Context(m_branding);
  context.boxes = &m_boxes;
  context.tempDir = &none;
  PromoPages pages(context);
  pages.ShowHelpPage();
  pages.OpenPromotion(pages.FreeGiftTarget());
  // Showing the help gives two boxes, the failed write and the general message; the promotion adds
  // the failed write alone.
  ASSERT_EQ(m_boxes.shown.size(), 3u);
  // The file's name, then each folder that could not be made and why.
  const std::string failed =
      "Failed to write file temp_ruvavud_help.html: no private folder could be made: " +
      (m_tmp / "ridge-sentinel-").string();
  // Compared as a beginning, because the rest of the folder's name and the reason follow.
  EXPECT_EQ(m_boxes.shown[0].text.rfind(failed, 0), 0u) << m_boxes.shown[0].text;
  EXPECT_NE(m_boxes.shown[0].text.find("(another user's)"), std::string::npos) << m_boxes.shown[0].text;
  EXPECT_EQ(m_boxes.shown[1].text, "Unable to show help through your Internet browser");
  EXPECT_EQ(m_boxes.shown[2].text.rfind(failed, 0), 0u) << m_boxes.shown[2].text;
  EXPECT_EQ(pages.helpPagePath(), "");
  EXPECT_EQ(RedirectPagePath().Get(), "");
  EXPECT_TRUE(m_xdgOpen.opened().empty());
  EXPECT_TRUE(fs::is_empty(m_tmp.path()));
}

// A cleaner of old files in /tmp deletes the private folder while the program
// runs, and what then takes its name is not ours.
struct Takeover {
  const char* name;
  // Puts it in place of `folder`; answers where files written through the
  // old name would land.
  fs::path (*plant)(const fs::path& folder, const fs::path& elsewhere);
};

const Takeover kTakeovers[] = {
    {"another user's folder",
     [](const fs::path& folder, const fs::path&) {
       // The rights create_directory gives are cut by the umask, so chmod sets the exact mode
       // afterwards.
       fs::create_directory(folder);
       ::chmod(folder.c_str(), 0777);
       // Tests run as root; without the right, the open mode alone shows it.
       if (::geteuid() == 0) {
         EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       }
       return folder;
     }},
    {"a folder that others may enter",
     [](const fs::path& folder, const fs::path&) {
       // Owned by the right user, but 0755 lets others enter and read it; the mode by itself must
       // be enough to refuse the folder.
       fs::create_directory(folder);
       ::chmod(folder.c_str(), 0755);
       return folder;
     }},
    {"a link to another folder",
     [](const fs::path& folder, const fs::path& elsewhere) {
       // The link and its target both belong to the user running the test, so ownership alone
       // doesn't show this one; the check has to notice that the name is a link.
       fs::create_directory_symlink(elsewhere, folder);
       return elsewhere;
     }},
};

TEST_F(PromoPagesTest, AFolderTakenOverWhileRunningGetsNoPage) {
  for (const Takeover& takeover : kTakeovers) {
    SCOPED_TRACE(takeover.name);
    // Each pass starts with no redirect path and a new PrivateTempDir, as a freshly started
    // program would.
    RedirectPagePath().Set({});
    PrivateTempDir dir(TempDirPlaces{m_runtime.path().string(), m_tmp.path().string(), ::geteuid()});
    PromoPagesContext context = Context(m_branding);
    context.boxes = &m_boxes;
    context.tempDir = &dir;
    PromoPages pages(context);
    // Both commands run once beforehand, so the paths in the old folder are remembered when it is
    // taken over. That is the state in which a stale path could be used again.
    pages.ShowHelpPage();
    pages.OpenPromotion("http://club.example/a");
    ASSERT_EQ(pages.helpPagePath(), PagePath());

    // Stands in for the cleaner, and also frees the name for plant.
    fs::remove_all(Folder());
    test::TempFolder elsewhere;
    const fs::path reach = takeover.plant(Folder(), elsewhere.path());
    // The file has the very name of our page, so a write through the old path would replace
    // "theirs".
    std::ofstream(reach / "temp_ruvavud_help.html") << "theirs";
    // m_xdgOpen records across passes, so only what is added after this counts: three opens, for
    // help, redirect and resale rights in that order.
    const size_t openedBefore = m_xdgOpen.opened().size();
    pages.ShowHelpPage();
    pages.OpenPromotion("http://club.example/b");
    pages.ShowDistributePage();

    // Nothing reached their folder; the browser got our pages from a private
    // folder of ours.
    EXPECT_EQ(FakeXdgOpen::Read(reach / "temp_ruvavud_help.html"), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(reach), fs::directory_iterator()), 1);
    const auto opened = m_xdgOpen.opened();
    ASSERT_EQ(opened.size(), openedBefore + 3);
    for (size_t i = openedBefore; i < opened.size(); ++i) {
      const fs::path target = opened[i].target;
      EXPECT_NE(target.parent_path(), Folder()) << target;
      // Being merely somewhere else isn't enough; the new folder must pass the check for a private
      // one too.
      EXPECT_TRUE(IsPrivateFolder(target.parent_path().string(), ::geteuid())) << target;
    }
    EXPECT_EQ(opened[openedBefore + 1].contents, RedirectPage("http://club.example/b"));
    EXPECT_EQ(opened[openedBefore + 2].contents, DistributePage(Context(m_branding)));
    EXPECT_EQ(pages.distributePagePath(), opened[openedBefore + 2].target);

    // The exit removes our files only, and leaves their folder alone.
    pages.DeletePageFiles();
    pages.RemoveTempFolder();
    EXPECT_FALSE(fs::exists(opened[openedBefore].target));
    EXPECT_EQ(FakeXdgOpen::Read(reach / "temp_ruvavud_help.html"), "theirs");
    // symlink_status looks at the name itself; exists on the plain path would follow a planted
    // link and answer for its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(Folder())));
    // Clears the name for the next pass. For a link, remove_all takes away the link and leaves the
    // folder it points to.
    fs::remove_all(Folder());
  }
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(PromoPagesTest, DetailsTarget) {
  PromoPages pages = Pages();
  // An empty advert address falls back to the reseller's link.
  EXPECT_EQ(pages.DetailsTarget(""), m_branding.resellerLink);
  EXPECT_EQ(pages.DetailsTarget("http://advert.example/offer"), "http://advert.example/offer");
}

TEST_F(PromoPagesTest, ExitDeletesTheFilesAndThenTheFolder) {
  PromoPages pages = Pages();
  pages.ShowHelpPage();
  ASSERT_TRUE(fs::exists(PagePath()));
  // Files go first, since a folder that still holds something is not removed; the second half
  // shows it staying because of "other".
  pages.DeletePageFiles();
  EXPECT_FALSE(fs::exists(PagePath()));
  pages.RemoveTempFolder();
  EXPECT_FALSE(fs::exists(Folder()));

  // A redirect file of its own goes as well; a folder that still holds
  // something else stays.
  PromoPages again = Pages();
  // Now the redirect page and the help page are separate files, so the deletion has to know both
  // paths.
  RedirectPagePath().Set(Folder() + "/RidgeSentinel_redirect.html");
  again.OpenPromotion("http://x.example/");
  again.ShowHelpPage();
  std::ofstream(Folder() + "/other") << "x";
  again.DeletePageFiles();
  again.RemoveTempFolder();
  EXPECT_FALSE(fs::exists(PagePath()));
  EXPECT_FALSE(fs::exists(Folder() + "/RidgeSentinel_redirect.html"));
  EXPECT_TRUE(fs::exists(Folder() + "/other"));
  // The remembered path is cleared along with the file, so nothing later takes a deleted file's
  // path as the one to use.
  EXPECT_EQ(RedirectPagePath().Get(), "");
}

}  // namespace
}  // namespace rs
