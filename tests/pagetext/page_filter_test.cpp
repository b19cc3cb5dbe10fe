/*
 * Checks how page filters turn a page into the text a change check compares. CSS selectors are
 * first tested as translations into XPath, both by their exact wording and by what they select.
 * Whole filter sets (parts to watch, parts to ignore, patterns for lines to drop) are then
 * compiled and applied to pages held in memory. Many tests run the same filter once as CSS and
 * once as its XPath form and demand equal text, since the two take different routes through the
 * page. The last tests cover unusable expressions, work limits and use from several threads.
 */
#include "pagetext/page_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pagetext/page_filter_css.h"
#include "pagetext/page_text.h"

namespace rs {

// GoogleTest finds this by argument-dependent lookup when a comparison of problems fails. It
// therefore has to stand in rs itself: inside the unnamed namespace below, that lookup would miss
// it and the failure message would show raw bytes.
void PrintTo(const FilterProblem& problem, std::ostream* out) {
  *out << '"' << problem.expression << "\": " << problem.reason;
}

namespace {

// A page with every kind of part the selectors tell apart.
constexpr char kShop[] =
    "<!DOCTYPE html><html><head><title>Shop</title></head><body>"
    "<div id=\"top\" class=\"bar  nav\"><a href=\"/home\">Home</a> <a "
    "href=\"https://x.test/doc.pdf\">Doc</a></div>"
    "<ul id=\"list\"><li class=\"item first\">one</li><li class=\"item\">two</li><li class=\"item "
    "sale\">three</li>"
    "<li>four</li><li lang=\"en-GB\">five</li></ul>"
    "<h2>Heading</h2><p>after heading</p><p>second</p>"
    "<span data-x=\"it's &quot;q&quot;\">quoted</span><span data-x=\"plain\">plain</span>"
    "<div class=\"navigation\">not nav</div>"
    "</body></html>";

// Compiles the selector as the sole Only filter and applies it. A refusal comes back as text
// beginning "refused: ", so the caller's comparison fails with the reason in view and an empty
// optional is not dereferenced.
std::string OnlyText(const std::string& selector, std::string_view page = kShop) {
  FilterProblem problem;
  const std::optional<CompiledFilters> filters = CompiledFilters::Compile({selector, "", ""}, &problem);
  if (!filters) return "refused: " + problem.reason;
  return filters->Apply(page).text;
}

struct CssCase {
  const char* css;
  // The exact string CssToXPath must return, so a translation that is reworded but equivalent
  // fails too and has to be updated here.
  const char* xpath;
  const char* text;  // what it leaves of kShop
};

TEST(CssToXPath, SelectorsBecomeXPathThatSelectsTheSameParts) {
  // Some rows pin points where the languages differ. In XPath every string starts with an empty
  // one, so href^='' has to become false() to match nothing, as in CSS. For href$='.pdf' the 22
  // characters of the Doc link give a start of 22 - 4 + 1 = 19, and characters 19 to 22 are
  // ".pdf". Padding the class list with spaces lets .nav match "bar  nav" but not "navigation". A
  // selector list yields its parts in page order, so "h2, li.first" gives "one" before "Heading".
  const CssCase cases[] = {
      {"li", "//li", "one\ntwo\nthree\nfour\nfive"},
      {"LI", "//li", "one\ntwo\nthree\nfour\nfive"},
      {"#list", "//*/@id[.='list']/parent::*", "one\ntwo\nthree\nfour\nfive"},
      {".nav",
       "//*/@class[contains(., 'nav')][contains(concat(' ', normalize-space(.), ' '), ' nav ')]/parent::*",
       "Home Doc"},
      {"li.item.sale",
       "//li/@class[contains(., 'item')][contains(concat(' ', normalize-space(.), ' '), ' item ')]/parent::*"
       "[contains(@class, 'sale')][contains(concat(' ', normalize-space(@class), ' '), ' sale ')]",
       "three"},
      {"[lang]", "//*[@lang]", "five"},
      {"a[href=\"/home\"]", "//a[@href='/home']", "Home"},
      {"a[href^=https]", "//a[starts-with(@href, 'https')]", "Doc"},
      {"a[href$='.pdf']", "//a[substring(@href, string-length(@href) - 4 + 1) = '.pdf']", "Doc"},
      {"a[href*=om]", "//a[contains(@href, 'om')]", "Home"},
      {"a[href^='']", "//a[false()]", ""},
      {"span[data-x=\"it's \\\"q\\\"\"]", "//span[@data-x=concat('it', \"'\", 's \"q\"')]", "quoted"},
      {"span[data-x = plain ]", "//span[@data-x='plain']", "plain"},
      {"ul li", "//ul//li", "one\ntwo\nthree\nfour\nfive"},
      {"body > p", "//body/p", "after heading\nsecond"},
      {"html>p", "//html/p", ""},
      {"h2 + p", "//h2/following-sibling::*[1]/self::p", "after heading"},
      {"h2 ~ p", "//h2/following-sibling::p", "after heading\nsecond"},
      {"li:first-child", "//li[not(preceding-sibling::*)]", "one"},
      {"li:last-child", "//li[not(following-sibling::*)]", "five"},
      {"li:nth-child(2)", "//li[(count(preceding-sibling::*) + 1) = 2]", "two"},
      {"li:nth-child(odd)",
       "//li[(count(preceding-sibling::*) + 1) >= 1 and ((count(preceding-sibling::*) + 1) - 1) mod 2 = 0]",
       "one\nthree\nfive"},
      {"li:nth-child(2n + 2)",
       "//li[(count(preceding-sibling::*) + 1) >= 2 and ((count(preceding-sibling::*) + 1) - 2) mod 2 = 0]",
       "two\nfour"},
      {"li:nth-child(-n+2)",
       "//li[(count(preceding-sibling::*) + 1) <= 2 and (2 - (count(preceding-sibling::*) + 1)) mod 1 = 0]",
       "one\ntwo"},
      {"h2, li.first",
       "//h2 | //li/@class[contains(., 'first')][contains(concat(' ', normalize-space(.), ' '), ' first "
       "')]/parent::*",
       "one\nHeading"},
      {"#\\6c ist > :nth-child(3)", "//*/@id[.='list']/parent::*/*[(count(preceding-sibling::*) + 1) = 3]",
       "three"},
      {"#\\31 23, \\31 23, q\\\"",
       "//*/@id[.='123']/parent::* | //*[local-name()='123'] | //*[local-name()='q\"']", ""},
      {"  div#top   a:last-child ", "//div/@id[.='top']/parent::*//a[not(following-sibling::*)]", "Doc"},
  };
  for (const CssCase& c : cases) {
    SCOPED_TRACE(c.css);
    std::string error;
    const std::optional<std::string> xpath = CssToXPath(c.css, &error);
    // Ends the test at the first refused selector, because the next line dereferences the result.
    ASSERT_TRUE(xpath) << error;
    EXPECT_EQ(*xpath, c.xpath);
    EXPECT_EQ(OnlyText(c.css), c.text);
  }
}

TEST(CssToXPath, AnythingElseIsRefusedNamingThePart) {
  // The reason quotes the selector from the place where reading stopped, or names what should have
  // followed. Small spelling differences count: "2n + 2" is accepted above, while "2 n" is refused
  // because of the space between number and n. A class may not begin with a bare digit, though an
  // escaped one such as \31 passes above.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the selector is empty"},
      {"a:hover", "\":hover\" is not understood"},
      {"li:nth-of-type(2)", "\":nth-of-type(2)\" is not understood"},
      {"p::before", "\"::before\" is not understood"},
      {"*", "\"*\" is not understood"},
      {"ns|p", "\"|p\" is not understood"},
      {"a[href~=x]", "\"~=x]\" is not understood"},
      {"a[href|=x]", "\"|=x]\" is not understood"},
      {"a[href", "\"[href\" is not closed"},
      {"a[href='x", "\"[href='x\" is not closed"},
      {"> p", "\">\" is not understood"},
      {"div >", "nothing follows \">\""},
      {"p,", "nothing follows \",\""},
      {"li:nth-child(2 n)", "\":nth-child(2 n)\" is not understood"},
      {"li:nth-child(x)", "\":nth-child(x)\" is not understood"},
      {".1x", "\".1x\" is not understood"},
      {"p !important", "\"!important\" is not understood"},
  };
  for (const auto& [css, reason] : cases) {
    SCOPED_TRACE(css);
    std::string error;
    EXPECT_FALSE(CssToXPath(css, &error));
    EXPECT_EQ(error, reason);
  }
}

// A news page as sites make them: a clock, an advert, an "Updated" line.
std::string NewsPage(const std::string& clock, const std::string& advert, const std::string& updated,
                     const std::string& story) {
  // The clock goes in twice, in the script and in the header, yet the expected texts hold it once,
  // as script content is not page text. The order inside the article matters to a case below: h1,
  // story, advert and "Updated" line are children 1 to 4, so p:nth-child(4) picks the "Updated"
  // line.
  return "<html><head><title>News</title><script>var t = '" + clock +
         "';</script></head><body>"
         "<header><span class=\"clock\">" +
         clock +
         "</span><nav><a href=\"/\">Home</a></nav></header>"
         "<main id=\"content\"><article><h1>Story</h1><p>" +
         story + "</p><div class=\"ad\"><a href=\"/ad\">" + advert + "</a></div><p>" + updated +
         "</p><p>More text</p></article></main>"
         "<footer>Footer</footer></body></html>";
}

// One filter set, the page it is applied to and the whole result expected. The filters are given
// in the order Only, Ignore, line patterns, and each of the three may hold several expressions,
// one to a line.
struct ApplyCase {
  const char* name;
  SiteFilters filters;
  std::string body;
  std::string text;
  // Counts outermost parts: "article" and "p" together give 1, since the paragraphs lie inside the
  // article. It is 0 both without an Only filter and when nothing matches; the text tells these
  // apart, being the rest of the page in the first case and empty in the second.
  int partsWatched;
  // Counts parts taken out even if the text does not show it: ignoring //a/@href gives 1 though
  // "link" stays. Ignoring "/" takes out the document itself, which is one part.
  int partsLeftOut;
  // Counts lines dropped by a pattern, not the empty lines closed up afterwards. From "a", "",
  // "x", "", "b", "x" the pattern ^x$ drops two lines; the two empty lines left side by side
  // become one, and the count stays 2.
  int linesLeftOut;
};

TEST(CompiledFilters, FiltersLeaveTheWatchedTextOfThePage) {
  const std::string news = NewsPage("12:00:01", "Buy now", "Updated 3 minutes ago", "Calm day");
  // The page that is no HTML shows that selectors are passed over there: "p" selects nothing and 0
  // parts are counted, yet the line pattern still drops both "#" lines. The windows-1252 pages
  // must come out as UTF-8, so byte E9 becomes C3 A9 and byte 80 becomes E2 82 AC.
  const ApplyCase cases[] = {
      {"no filters",
       {},
       news,
       "News\n12:00:01\nHome\nStory\nCalm day\nBuy now\nUpdated 3 minutes ago\nMore text\nFooter",
       0,
       0,
       0},
      {"only the article",
       {"#content", "", ""},
       news,
       "Story\nCalm day\nBuy now\nUpdated 3 minutes ago\nMore text",
       1,
       0,
       0},
      {"all three",
       {"main article", ".ad\n  header ", "^Updated \\d+ minutes? ago$"},
       news,
       "Story\nCalm day\nMore text",
       1,
       1,
       1},
      {"ignore alone keeps the rest of the page",
       {"", "header\n.ad\n\n", ""},
       news,
       "News\nStory\nCalm day\nUpdated 3 minutes ago\nMore text\nFooter",
       0,
       2,
       0},
      {"XPath lines", {"//h1 | //footer", "", ""}, news, "Story\nFooter", 2, 0, 0},
      {"two Only lines, in the page's order", {"footer\nh1", "", ""}, news, "Story\nFooter", 2, 0, 0},
      {"a part inside another counts once",
       {"article\np", "", ""},
       news,
       "Story\nCalm day\nBuy now\nUpdated 3 minutes ago\nMore text",
       1,
       0,
       0},
      {"an attribute's value and a text", {"//a/@href\n//h1/text()", "", ""}, news, "/\nStory\n/ad", 3, 0, 0},
      {"nothing selected", {"#missing", "", ""}, news, "", 0, 0, 0},
      {"the whole page ignored", {"", "/", ""}, news, "", 0, 1, 0},
      {"ignoring inside the watched part",
       {"article", "p:nth-child(4)", ""},
       news,
       "Story\nCalm day\nBuy now\nMore text",
       1,
       1,
       0},
      {"an ignored attribute", {"", "//a/@href", ""}, "<p><a href=\"x\">link</a></p>", "link", 0, 1, 0},
      {"lines alone, case-blind with (?i)",
       {"", "", "(?i)^updated"},
       news,
       "News\n12:00:01\nHome\nStory\nCalm day\nBuy now\nMore text\nFooter",
       0,
       0,
       1},
      {"lines of a page that is no HTML",
       {"p", "", "^#"},
       "# comment\nvalue 1\r\n#two\nvalue 2\n",
       "value 1\nvalue 2",
       0,
       0,
       2},
      {"no run of empty lines is left", {"", "", "^x$"}, "<pre>a\n\nx\n\nb\nx</pre>", "a\n\nb", 0, 0, 2},
      {"a UTF-8 page", {"p", "", ""}, "<p>caf\xC3\xA9</p><div>\xE2\x98\xBA</div>", "caf\xC3\xA9", 1, 0, 0},
      {"a page in windows-1252 that says so, whole",
       {"", "div", ""},
       "<html><head><meta charset=\"windows-1252\"></head><body><p>caf\xE9</p><div>x</div></body></html>",
       "caf\xC3\xA9",
       0,
       1,
       0},
      {"a page in windows-1252 that says so, a part",
       {"p", "", ""},
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
       "<body><p>caf\xE9 \x80</p></body></html>",
       "caf\xC3\xA9 \xE2\x82\xAC",
       1,
       0,
       0},
      {"a last character cut short", {"p", "", ""}, "<p>caf\xC3\xA9 \xE2\x98", "caf\xC3\xA9", 1, 0, 0},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    FilterProblem problem;
    const std::optional<CompiledFilters> filters = CompiledFilters::Compile(c.filters, &problem);
    ASSERT_TRUE(filters) << problem.expression << ": " << problem.reason;
    const CompiledFilters::Result result = filters->Apply(c.body);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.partsWatched, c.partsWatched);
    EXPECT_EQ(result.partsLeftOut, c.partsLeftOut);
    EXPECT_EQ(result.linesLeftOut, c.linesLeftOut);
  }
}

// CSS filters read the page without the content of its scripts and styles
// (XPath ones read it whole): whatever hides a script or looks like one, the
// text is the same either way.
TEST(CompiledFilters, ScriptsAreFoundAsTheParserFindsThem) {
  // Each page hides a script or imitates one. In the second, taking the commented <script> for a
  // real one would cut everything up to the </script> in the later comment and lose "shown". The
  // pages are std::string because the last one holds a zero byte, at which a plain C string would
  // end.
  const std::pair<std::string, const char*> pages[] = {
      {"<body><p>a</p><script>var s = '<p>no</p>';</script><p>b</p></body>", "a\nb"},
      {"<body><!-- <script> --><p>shown</p><!-- </script> --></body>", "shown"},
      {"<body><p title=\"<script>\">in title</p><p>after</p></body>", "in title\nafter"},
      {"<body><p title='x > <style>'>q</p>tail</body>", "q\ntail"},
      {"<body></p title=\"<script>\">end tag</body>", "\">end tag"},
      {"<body><SCRIPT type=x>if (a < b) {}</ScRiPt><p>upper</p></body>", "upper"},
      {"<body><script>document.write('</scr' + 'ipt>')</script><p>split</p></body>", "split"},
      {"<body><p>never closed</p><script>var x = 1; <p>inside</p>", "never closed"},
      {"<body><script/><p>self-closed</p></body>", "self-closed"},
      {"<body><style>p{}</style><p>styled</p><scripts>words</scripts></body>", "styled\nwords"},
      {"<body><p>a<!-- not closed <script>x</script><p>b</p></body>", "a"},
      {"<body><p x=\"unclosed><script>y</script><p>z</p></body>", ""},
      {"<body><i=\"a b=\"<script>x=\"p>\"</script><p>z</p></body>", "\"\nz"},
      {"<body><p>\xC9\x8C</p><style>\xFF", "\xC9\x8C"},
      {"<body><p>a</p><style>p{}</\x12style>b<p>c</p></body>", "a\nb\nc"},
      {"<body><div><script></x></div><p>after</p></body>", "after"},
      {"<body><p>a\xFF</p><style\nx)>p{}</body>b<p>c</p>", "a\xC3\xBF"},
      {"<body></ <p title=\"<script>\" x=\"<script>\">a</script><p>b</p></body>", "a\nb"},
      {"<!DOCTYPE html><body><p>a</p><script>s</script><!x <script>t</script><p>b</p></body>", "a\n<!x\nb"},
      {"<body><p>0123456789abcdef caf\xC3\xA9 0123456789abcdef \xE2\x82\xAC</p></body>",
       "0123456789abcdef caf\xC3\xA9 0123456789abcdef \xE2\x82\xAC"},
      {"<body><p>0123456789abcdef caf\xE9 0123456789abcdef</p></body>",
       "0123456789abcdef caf\xC3\xA9 0123456789abcdef"},
      {std::string("<body><p>a</p>") + '\0' + "<script>x</script><p>b</p></body>", "a"},
  };
  const std::optional<CompiledFilters> css = CompiledFilters::Compile({"body", "", ""}, nullptr);
  const std::optional<CompiledFilters> xpath = CompiledFilters::Compile({"//body", "", ""}, nullptr);
  ASSERT_TRUE(css && xpath);
  for (const auto& [page, text] : pages) {
    SCOPED_TRACE(page);
    // XPath reads the whole page, so this line checks the expected text against the parser alone.
    // If it passes and the next one fails, the removal of scripts before the CSS read is what
    // differs.
    EXPECT_EQ(xpath->Apply(page).text, text);
    EXPECT_EQ(css->Apply(page).text, text);
  }
}

// A page in UTF-16 (a byte order mark first), or markup the scan that takes
// scripts out cannot follow, is read whole: CSS reads it as XPath does.
TEST(CompiledFilters, PagesTheScanCannotFollowAreReadWhole) {
  const std::string ascii = "<body><p>a</p><script>var s = '<p>no</p>';</script><p title=\"<script>\">b</p></body>";
  for (const bool bigEndian : {true, false}) {
    std::string page = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Widens each ASCII character to a UTF-16 unit by adding a zero byte, before it for big-endian
    // and after it for little-endian: 'a' becomes 00 61 or 61 00. This works for ASCII alone, so
    // the source text must stay within it.
    for (const char c : ascii) {
      page += bigEndian ? '\0' : c;
      page += bigEndian ? c : '\0';
    }
    const std::optional<CompiledFilters> css = CompiledFilters::Compile({"body", "", ""}, nullptr);
    const std::optional<CompiledFilters> xpath = CompiledFilters::Compile({"//body", "", ""}, nullptr);
    ASSERT_TRUE(css && xpath);
    // The two readings are compared with each other and not with a fixed text: what matters here
    // is that they agree, whatever the parser makes of the bytes.
    EXPECT_EQ(css->Apply(page).text, xpath->Apply(page).text) << bigEndian;
  }
  // Markup the scan for scripts cannot follow as libxml2 reads it, as the
  // fuzz target found it: stray characters in a tag, and bytes beyond ASCII
  // where a name could stand.
  struct Found {
    const char* only;
    const char* ignore;
    std::string page;
  };
  const Found cases[] = {
      {"p", "StitleM",
       "<p tittl[=\"<scq</p><style>p{} tittl[=\"<scq</p><style>p{}\x1C/style><p>rcr><\x1C/style><p>rcr><p>r"},
      {"p", "[title]",
       "<" + std::string(17, '\xCF') + "&t\xD6le=\"<scrrptq</p><style>p{ol}</st" + std::string(44, '\x0E') +
           "yle><>p>r"},
  };
  for (const Found& f : cases) {
    SCOPED_TRACE(f.page);
    const std::optional<CompiledFilters> css = CompiledFilters::Compile({f.only, f.ignore, ""}, nullptr);
    // Translating the same selectors keeps the meaning equal and changes only the way the page is
    // read. The results are dereferenced unchecked, so a selector added to the cases must be one
    // that CssToXPath accepts.
    const std::optional<CompiledFilters> xpath = CompiledFilters::Compile(
        {*CssToXPath(f.only, nullptr), *CssToXPath(f.ignore, nullptr), ""}, nullptr);
    ASSERT_TRUE(css && xpath);
    EXPECT_EQ(css->Apply(f.page).text, xpath->Apply(f.page).text);
  }
  // As the fuzz target found it: a byte order mark, then bytes that read
  // as no page at all.
  const std::string found = "\xFE\xFF tit#content\n.a\x9C\xF5\xC3\x97\x93\x9A\xC2\xE0<script><body><ma1)\n"
                            "h2 + ul l-#-#p\n[tit</p><dle]\n<p title=\"<script>\">q<<scrp{}<p";
  const std::optional<CompiledFilters> css = CompiledFilters::Compile({"p", "[title]", ""}, nullptr);
  const std::optional<CompiledFilters> xpath = CompiledFilters::Compile(
      {*CssToXPath("p", nullptr), *CssToXPath("[title]", nullptr), ""}, nullptr);
  ASSERT_TRUE(css && xpath);
  EXPECT_EQ(css->Apply(found).text, xpath->Apply(found).text);
}

TEST(CompiledFilters, WithoutFiltersTheTextIsThePageText) {
  const std::string news = NewsPage("12:00:01", "Buy now", "Updated 3 minutes ago", "Calm day");
  const std::optional<CompiledFilters> filters = CompiledFilters::Compile({}, nullptr);
  ASSERT_TRUE(filters);
  EXPECT_EQ(filters->Apply(news).text, PageText(news));
  EXPECT_TRUE(SiteFilters{}.Empty());
  // Fields holding nothing but spaces, tabs and line ends count as empty, so a set of blank fields
  // is the same as no filters.
  EXPECT_TRUE((SiteFilters{" \n", "\t", "\r\n"}.Empty()));
  EXPECT_FALSE((SiteFilters{"", "", "x"}.Empty()));
}

// Over passes the clock, the advert and the "Updated" line move; with the
// filters the text stays the same until the story itself changes.
TEST(CompiledFilters, MovingPartsLeaveTheFilteredTextAlone) {
  const std::optional<CompiledFilters> filters =
      CompiledFilters::Compile({"#content", ".ad", "^Updated "}, nullptr);
  const std::optional<CompiledFilters> none = CompiledFilters::Compile({}, nullptr);
  ASSERT_TRUE(filters && none);
  const std::string first = NewsPage("12:00:01", "Buy now", "Updated 1 minute ago", "Calm day");
  const std::string moved = NewsPage("12:03:17", "Sale today", "Updated 4 minutes ago", "Calm day");
  const std::string changed = NewsPage("12:06:40", "Buy now", "Updated 7 minutes ago", "Storm warning");
  EXPECT_EQ(filters->Apply(first).text, filters->Apply(moved).text);
  // The control for the line above: without filters the two pages do differ, so their equal
  // filtered text comes from the filters and not from pages that were alike to begin with.
  EXPECT_NE(none->Apply(first).text, none->Apply(moved).text);
  EXPECT_NE(filters->Apply(moved).text, filters->Apply(changed).text);
}

TEST(CompiledFilters, AnExpressionThatCannotBeUsedIsNamedWithItsReason) {
  struct ProblemCase {
    SiteFilters filters;
    FilterProblem problem;
  };
  // An expression that begins with "/" or "(" is read as XPath, any other as CSS. That is why
  // "(count(//p))" gets an XPath reason and "count(//p)" a CSS one. Only the failing line is
  // named, not the whole field: "ok" before "//p[" is left out. An offset equal to the length,
  // such as 4 for "//p[" or 9 for "(unclosed", means the text ended too early.
  const ProblemCase cases[] = {
      {{"li:hover", "", ""}, {"li:hover", "CSS: \":hover\" is not understood"}},
      {{"#ok", "ok\n//p[", ""}, {"//p[", "XPath: the expression is not understood at offset 4"}},
      {{"//p[frobnicate()]", "", ""}, {"//p[frobnicate()]", "XPath: the function is not known"}},
      {{"//p[$v]", "", ""}, {"//p[$v]", "XPath: variables are not known here"}},
      {{"(count(//p))", "", ""}, {"(count(//p))", "XPath: the expression selects no parts of the page"}},
      {{"count(//p)", "", ""}, {"count(//p)", "CSS: \"(//p)\" is not understood"}},
      {{"(//p", "", ""}, {"(//p", "XPath: the expression is not understood at offset 4"}},
      {{"", "", "ok\n(unclosed"},
       {"(unclosed", "regular expression: missing closing parenthesis at offset 9"}},
      {{"", "", "a{2,1}"},
       {"a{2,1}", "regular expression: numbers out of order in {} quantifier at offset 5"}},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.problem.expression);
    FilterProblem problem;
    EXPECT_FALSE(CompiledFilters::Compile(c.filters, &problem));
    EXPECT_EQ(problem, c.problem);
    // The problem pointer is optional: with null the refusal is the same and the reason is
    // dropped.
    EXPECT_FALSE(CompiledFilters::Compile(c.filters, nullptr));
  }
  EXPECT_EQ(CheckSelector("li:hover"), (FilterProblem{"li:hover", "CSS: \":hover\" is not understood"}));
  EXPECT_EQ(CheckSelector("//p["),
            (FilterProblem{"//p[", "XPath: the expression is not understood at offset 4"}));
  // A null answer means usable. The text may hold several lines, and CSS and XPath may be mixed
  // among them.
  EXPECT_EQ(CheckSelector("div.ad\n//p"), std::nullopt);
  EXPECT_EQ(CheckLinePattern("(x"),
            (FilterProblem{"(x", "regular expression: missing closing parenthesis at offset 2"}));
  EXPECT_EQ(CheckLinePattern("^Updated \\d+"), std::nullopt);
}

// A pattern that backtracks for millions of steps on a line reaches its
// match limit long before PCRE2's own: that line is kept, the pattern is set
// aside for the rest of the read, and the other patterns still apply.
TEST(CompiledFilters, ACatastrophicPatternEndsAtItsMatchLimit) {
  // The 24 letters can be split into "a" and "aa" in 75025 ways, and the "!" after them defeats
  // each one. The second branch, d$, would match this line, so its staying in the text shows that
  // the limit was reached first. The later line "d" stays because the pattern is already set
  // aside, while ^drop still removes "drop me", hence one line left out.
  const std::string body = "<pre>" + std::string(24, 'a') + "!d\ndrop me\nd\nkeep me</pre>";
  const std::optional<CompiledFilters> filters =
      CompiledFilters::Compile({"", "", "^(a|aa)+$|d$\n^drop"}, nullptr);
  ASSERT_TRUE(filters);
  const CompiledFilters::Result result = filters->Apply(body);
  EXPECT_EQ(result.text, std::string(24, 'a') + "!d\nd\nkeep me");
  EXPECT_EQ(result.linesLeftOut, 1);
  EXPECT_EQ(result.setAside,
            (FilterProblem{"^(a|aa)+$|d$", "regular expression: match limit exceeded on this page"}));
  // Setting aside belongs to one read, not to the compiled filters: the same object starts afresh
  // on the next page.
  EXPECT_EQ(filters->Apply("<p>plain</p>").setAside, std::nullopt);
}

// A selector whose work grows with the square of the page reaches its step
// limit: it selects nothing, and the result says which one was set aside.
TEST(CompiledFilters, ACostlySelectorEndsAtItsStepLimit) {
  std::string body = "<body><p>kept";
  // For each of the 6000 elements the selector counts all elements of the page again, which comes
  // to more than 36 million visits.
  for (int i = 0; i < 6000; ++i) body += "<i></i>";
  body += "</p></body>";
  const std::optional<CompiledFilters> filters =
      CompiledFilters::Compile({"//p", "//i[count(//*) > 1]", ""}, nullptr);
  ASSERT_TRUE(filters);
  const CompiledFilters::Result result = filters->Apply(body);
  EXPECT_EQ(result.text, "kept");
  EXPECT_EQ(result.partsLeftOut, 0);
  EXPECT_EQ(result.setAside, (FilterProblem{"//i[count(//*) > 1]",
                                            "XPath: the expression takes too many steps on this page"}));
  // The same selector works on a small page, so it is the page and not the expression that decides
  // whether the limit is met.
  EXPECT_EQ(filters->Apply("<body><p>kept<i>x</i></p></body>").partsLeftOut, 1);
}

// Only and Ignore both select on the page as it came, and Ignore takes what
// it selects out of the watched parts; a CSS filter searches the watched
// parts and their way up only, which matches as XPath does on the whole
// page.
TEST(CompiledFilters, IgnoreTakesItsPartsOutOfTheWatchedOnes) {
  const std::string page =
      "<html><body><h2 class=\"t\">T</h2><section id=\"s\"><div class=\"ad\">ad1</div>"
      "<article id=\"a\"><p class=\"x\">one</p><div class=\"ad\">ad2</div><p>two</p></article></section>"
      "<aside><p class=\"x\">side</p></aside><ul><li "
      "class=\"ad\">first</li><li>second</li></ul></body></html>";
  struct IgnoreCase {
    const char* only;
    const char* ignore;
    const char* text;
    // Counts only ignored parts that touch a watched one. The page has three elements of class
    // "ad", but with "#a" watched just the one inside the article counts. An ignored part that
    // encloses the watched one, such as "section", also counts as 1 and leaves no text.
    int partsLeftOut;
  };
  const IgnoreCase cases[] = {
      {"#a", ".ad", "one\ntwo", 1},
      {"#a", "h2 + section p.x", "ad2\ntwo", 1},
      {"#a", "h2 ~ section article > .ad", "one\ntwo", 1},
      {"#a", "section > div.ad", "one\nad2\ntwo", 0},
      {"#a", "body > :first-child + section p:first-child", "ad2\ntwo", 1},
      {"#a", "aside p", "one\nad2\ntwo", 0},
      {"#a", "section", "", 1},
      {"#a", "#a", "", 1},
      {"section, aside", "[id=s] p:last-child\n.x", "ad1\nad2", 3},
      {"li:first-child", ".ad", "", 1},
      {"li", "ul > .ad", "second", 1},
  };
  for (const IgnoreCase& c : cases) {
    SCOPED_TRACE(std::string(c.only) + " less " + c.ignore);
    const std::optional<CompiledFilters> css = CompiledFilters::Compile({c.only, c.ignore, ""}, nullptr);
    ASSERT_TRUE(css);
    const CompiledFilters::Result result = css->Apply(page);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.partsLeftOut, c.partsLeftOut);
    // The same selectors as XPath read the whole page.
    std::string ignoreXPath;
    // CssToXPath takes one selector, so the lines are translated one by one and joined again. An
    // empty line would be refused and its missing result dereferenced, so the ignore texts above
    // must hold none.
    for (const char* at = c.ignore; *at;) {
      const char* end = std::strchr(at, '\n');
      const std::string line = end ? std::string(at, end) : std::string(at);
      ignoreXPath += *CssToXPath(line, nullptr) + "\n";
      at = end ? end + 1 : at + line.size();
    }
    const std::optional<CompiledFilters> xpath =
        CompiledFilters::Compile({*CssToXPath(c.only, nullptr), ignoreXPath, ""}, nullptr);
    ASSERT_TRUE(xpath);
    EXPECT_EQ(xpath->Apply(page).text, c.text);
  }
}

// Copies share the compiled state, and reads on several threads at once
// each get the whole result.
TEST(CompiledFilters, CopiesApplyOnSeveralThreadsAtOnce) {
  const std::optional<CompiledFilters> filters =
      CompiledFilters::Compile({"#content", ".ad", "^Updated "}, nullptr);
  ASSERT_TRUE(filters);
  const std::string page = NewsPage("12:00:01", "Buy now", "Updated 1 minute ago", "Calm day");
  const std::string expected = filters->Apply(page).text;
  // Sized before the threads start, because each keeps a reference to its own element and a
  // growing vector would move them.
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    // Each thread owns a copy of the filters, shares the page for reading only and writes to its
    // own string, so the test itself needs no lock.
    threads.emplace_back([copy = *filters, &page, &text] {
      for (int i = 0; i < 20; ++i) text = copy.Apply(page).text;
    });
  }
  // Joining comes before the texts are read, and before the threads are destroyed: destroying one
  // that is still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace rs
