/*
 * Checks how a record's HTML becomes the advert page, purely by comparing strings. AdvertMarkup is
 * run on small fragments and on deep nesting. ComposeAdvertPage gets records that would swell the
 * page through nested tables or repeated placeholders. FillPlaceholders, which also builds the
 * expected page in one of those tests, is then checked on its own.
 */
#include "promo/advert_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "promo/advert_page.h"
#include "promo/page_files.h"

namespace rs {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The kept text is written anew, not copied: names in lower case, values in double quotes, lone
// angle brackets escaped. An image survives only if its source is the file name passed as the
// second argument, and then without its width and height.
TEST(AdvertMarkup, KeepsWhatAnAdvertNeedsAndDropsTheRestWithItsTagsButNotItsText) {
  struct Case {
    const char* name;
    std::string html;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"plain text", "Half price today", "Half price today"},
      {"the advert's elements", "<B>b</B><i>i</i><U>u</U><em>e</em><STRONG>s</STRONG><br><BR/><span>x</span>",
       "<b>b</b><i>i</i><u>u</u><em>e</em><strong>s</strong><br><br><span>x</span>"},
      {"kept attributes", "<P align=center><FONT face='Verdana' SIZE=2 color=#c80000>x</FONT></P>",
       "<p align=\"center\"><font face=\"Verdana\" size=\"2\" color=\"#c80000\">x</font></p>"},
      {"a link and nothing but its address", "<A href='http://shop.example/' onclick='x()' style='a'>go</A>",
       "<a href=\"http://shop.example/\">go</a>"},
      {"a quote in a value stays inside it", "<a href='http://x/\"><table>'>go</a>",
       "<a href=\"http://x/&quot;&gt;&lt;table&gt;\">go</a>"},
      {"tables, lists and blocks go, their text stays",
       "<TABLE><TR><TD>one</TD><TD>two</TD></TR></TABLE><div>three</div><ul><li>four</li></ul>",
       "onetwothreefour"},
      {"the advert's own image", "<IMG SRC='RidgeSentinel_advertimg.jpg' width=99999 height=99999>",
       "<img src=\"RidgeSentinel_advertimg.jpg\">"},
      {"any other image",
       "<img src='/path/to/fifo'><img src='file:///dev/stdin'><img src='../other.png'><img>", ""},
      {"style sheets, scripts and comments, content and all",
       "a<link rel=stylesheet href='/tmp/fifo'><style>p{}</style><script>x()</script><!-- c -->b<!DOCTYPE "
       "html>",
       "ab"},
      {"a lone angle bracket is text", "1 < 2 > 0 <3", "1 &lt; 2 &gt; 0 &lt;3"},
      {"what is left open is closed", "<b><i>open", "<b><i>open</i></b>"},
      {"a closer closes what is open inside it", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
      {"a stray closer goes", "x</b></table>", "x"},
      {"an unended tag goes", "x<font size=2", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdvertMarkup(c.html, kAdvertImageFileName), c.kept) << c.name;
  }
}

// The 52 levels must exceed kAdvertMarkupDepth for the limit to be reached. Openers beyond it go
// together with their closers, so the result stays balanced, and the text inside remains.
TEST(AdvertMarkup, NestingStopsAtItsDepth) {
  const std::string deep = Repeat("<font>", 52) + "deep" + Repeat("</font>", 52);
  const std::string kept = AdvertMarkup(deep, kAdvertImageFileName);
  EXPECT_EQ(kept, Repeat("<font>", kAdvertMarkupDepth) + "deep" + Repeat("</font>", kAdvertMarkupDepth));
}

TEST(ComposeAdvertPage, NestedTablesOfTheRecordNeverReachThePage) {
  const std::string tables = Repeat("<table><tr><td>", 52) + "x" + Repeat("</td></tr></table>", 52);
  const std::string page = ComposeAdvertPage(tables, tables, "http://shop.example/", false);
  // The template's own three tables, no more.
  size_t count = 0;
  // The search is case-sensitive on purpose: the template writes TABLE in capitals while kept
  // markup is in lower case, so the two counts tell the template's tables from the record's.
  for (size_t at = page.find("<TABLE"); at != std::string::npos; at = page.find("<TABLE", at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(page.find("<table"), std::string::npos);
}

// Filling one placeholder after another would multiply them: 715 text placeholders, each turned
// into 715 links, make 511,225 links of 20 characters, over 10 million bytes. Filled once, the
// text holds 715 links, or 14,300 bytes.
TEST(ComposeAdvertPage, PlaceholdersInTheRecordDoNotMultiply) {
  // A title of text placeholders and a text of link placeholders.
  const std::string title = Repeat(std::string(kAdvertTextPlaceholder), 715);
  const std::string text = Repeat(std::string(kAdvertLinkPlaceholder), 715);
  const std::string link = "http://shop.example/";
  const std::string page = ComposeAdvertPage(title, text, link, true);
  // The title's placeholders stand for nothing; the text's each get the link once.
  EXPECT_EQ(page, FillPlaceholders(AdvertPageTemplate(), {{kAdvertTitlePlaceholder, ""},
                                                          {kAdvertTextPlaceholder, Repeat(link, 715)},
                                                          {kAdvertImagePlaceholder, kAdvertImageTag}}));
  EXPECT_LT(page.size(), kAdvertPageLimitBytes);
}

TEST(FillPlaceholders, ReplacesEachOccurrenceOnceAndNeverWhatAValueBroughtIn) {
  struct Case {
    std::string text;
    std::string filled;
  };
  const std::vector<Case> cases = {
      {"A-B-A", "1-2-1"}, {"AB", "12"}, {"xAAy", "x11y"}, {"", ""}, {"none", "none"},
  };
  // All pairs are applied in one pass over the original text, so neighbouring placeholders such as
  // "AB" are each found.
  for (const Case& c : cases)
    EXPECT_EQ(FillPlaceholders(c.text, {{"A", "1"}, {"B", "2"}}), c.filled) << c.text;
  // A value carrying a placeholder keeps it as text.
  EXPECT_EQ(FillPlaceholders("A B", {{"A", "B"}, {"B", "A"}}), "B A");
  // The value contains the text being replaced, so a search that resumed inside the inserted "AA"
  // would keep finding matches without end.
  EXPECT_EQ(ReplaceAll("xAx", "A", "AA"), "xAAx");
}

}  // namespace
}  // namespace rs
