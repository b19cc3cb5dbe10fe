#include "pagetext/page_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pagetext/page_filter_css.h"
#include "pagetext/page_text.h"

namespace rs {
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

std::string OnlyText(const std::string& selector, std::string_view page = kShop) {
  FilterProblem problem;
  const std::optional<CompiledFilters> filters = CompiledFilters::Compile({selector, "", ""}, &problem);
  if (!filters) return "refused: " + problem.reason;
  return filters->Apply(page).text;
}

struct CssCase {
  const char* css;
  const char* xpath;
  const char* text;  // what it leaves of kShop
};

TEST(CssToXPath, SelectorsBecomeXPathThatSelectsTheSameParts) {
  const CssCase cases[] = {
      {"li", "//li", "one\ntwo\nthree\nfour\nfive"},
      {"LI", "//li", "one\ntwo\nthree\nfour\nfive"},
      {"#list", "//*[@id='list']", "one\ntwo\nthree\nfour\nfive"},
      {".nav", "//*[contains(concat(' ', normalize-space(@class), ' '), ' nav ')]", "Home Doc"},
      {"li.item.sale",
       "//li[contains(concat(' ', normalize-space(@class), ' '), ' item ')]"
       "[contains(concat(' ', normalize-space(@class), ' '), ' sale ')]",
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
      {"h2, li.first", "//h2 | //li[contains(concat(' ', normalize-space(@class), ' '), ' first ')]",
       "one\nHeading"},
      {"#\\6c ist > :nth-child(3)", "//*[@id='list']/*[(count(preceding-sibling::*) + 1) = 3]", "three"},
      {"  div#top   a:last-child ", "//div[@id='top']//a[not(following-sibling::*)]", "Doc"},
  };
  for (const CssCase& c : cases) {
    SCOPED_TRACE(c.css);
    std::string error;
    const std::optional<std::string> xpath = CssToXPath(c.css, &error);
    ASSERT_TRUE(xpath) << error;
    EXPECT_EQ(*xpath, c.xpath);
    EXPECT_EQ(OnlyText(c.css), c.text);
  }
}

TEST(CssToXPath, AnythingElseIsRefusedNamingThePart) {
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

}  // namespace
}  // namespace rs
