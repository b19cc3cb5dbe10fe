/*
 * Checks the text PageText makes from the raw bytes of a page, and where CutText ends a text that
 * passes a byte limit. Three of the tests are tables: a row pairs a page, in the last table also
 * its content type, with the exact UTF-8 text expected, and a loop names the row that fails. The
 * tables go from page structure and the size limit to character encodings and then to what a
 * browser would show. Rows share no state, so their order does not matter.
 */
#include "pagetext/page_text.h"

#include <gtest/gtest.h>

#include <string>

namespace rs {
namespace {

struct TextCase {
  const char* name;
  std::string body;
  std::string text;
};

// Gives lines * width bytes, since the line end counts as part of the width. The width must be at
// least 1: with 0 the unsigned width - 1 would wrap round.
std::string LongLines(std::size_t lines, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += std::string(width - 1, 'x') + '\n';
  return text;
}

TEST(PageText, PagesGiveTheirReadableText) {
  // The division loses at most 63 bytes and the ten further lines add 640, so the page is at least
  // 577 bytes over the limit, whatever the limit is.
  const std::size_t overLimitLines = kPageTextLimit / 64 + 10;
  const std::string overLimit = LongLines(overLimitLines, 64);
  // Text over the limit is expected to end after its last whole line, hence the rounding to a
  // multiple of 64: a limit of 1000 would leave 15 lines, 960 bytes. The row with one long line
  // has no line end to fall back to and is cut at the limit itself.
  const TextCase cases[] = {
      {"nested blocks",
       "<html><head><title>Prices</title></head><body><div><div><p>First   <b>bold</b>\n word</p>"
       "<ul><li>one</li><li>two<br>three</li></ul></div>tail</div></body></html>",
       "Prices\nFirst bold word\none\ntwo\nthree\ntail"},
      {"scripts, styles and comments",
       "<html><head><style>p { color: red }</style><script>var a = '<p>no</p>';</script></head>"
       "<body><!-- hidden --><p>shown</p><script type=\"text/javascript\">document.write('x')</script>"
       "<noscript>enable it</noscript></body></html>",
       "shown\nenable it"},
      {"entities", "<p>caf&eacute; &amp; t&#233;&nbsp;&nbsp;&lt;tag&gt; &#x263A;</p>",
       "caf\xC3\xA9 & t\xC3\xA9 <tag> \xE2\x98\xBA"},
      {"broken tag soup", "<p>open <b>bold <i>both</p><div>next<td>cell</table></span>end<p",
       "open bold both\nnext\ncellend"},
      {"line breaks and blank lines", "<body>a<br><br><br>b<p></p><p>  </p>c</body>", "a\n\nb\nc"},
      {"preformatted line ends", "<pre>lf\n\ncrlf\r\n\r\ncr\r\rend</pre>", "lf\n\ncrlf\n\ncr\n\nend"},
      {"not HTML", "plain text\r\nwith <b> in it\r\n\r\nand more\n",
       "plain text\nwith <b> in it\n\nand more\n"},
      {"XML is not HTML", "<?xml version=\"1.0\"?><feed><title>t</title></feed>",
       "<?xml version=\"1.0\"?><feed><title>t</title></feed>"},
      {"a page over the limit", overLimit, overLimit.substr(0, kPageTextLimit / 64 * 64)},
      {"one line over the limit", std::string(kPageTextLimit + 5, 'y'), std::string(kPageTextLimit, 'y')},
      {"HTML over the limit", "<pre>" + overLimit + "</pre>", overLimit.substr(0, kPageTextLimit / 64 * 64)},
  };
  for (const TextCase& c : cases) {
    const std::string text = PageText(c.body);
    EXPECT_LE(text.size(), kPageTextLimit) << c.name;
    EXPECT_EQ(text.size(), c.text.size()) << c.name;
    // EXPECT_EQ prints both texts when they differ, which is useful for a short page only. For a
    // long one the sizes compared above have to tell the difference.
    if (text.size() < 2000) {
      EXPECT_EQ(text, c.text) << c.name;
    } else {
      EXPECT_TRUE(text == c.text) << c.name;
    }
  }
}

TEST(PageText, CharactersAreReadInThePagesEncoding) {
  // The bytes decide when no charset is named: a lone E9 is not valid UTF-8 and is read as é,
  // while the page cut after C3 still counts as UTF-8 and loses just that unfinished character.
  const TextCase cases[] = {
      {"UTF-8 without a charset", "<html><body><p>caf\xC3\xA9 \xE2\x82\xAC 5</p></body></html>",
       "caf\xC3\xA9 \xE2\x82\xAC 5"},
      {"UTF-8 cut inside its last character", "<html><body><p>caf\xC3\xA9</p><p>na\xC3", "caf\xC3\xA9\nna"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<p>caf\xC3\xA9</p>", "caf\xC3\xA9"},
      {"Latin-1 named in a meta tag",
       "<html><head><meta charset=\"iso-8859-1\"></head><body><p>caf\xE9</p></body></html>", "caf\xC3\xA9"},
      {"Windows-1252 named in http-equiv",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
       "</head><body><p>\x80 5</p></body></html>",
       "\xE2\x82\xAC 5"},
      {"Shift_JIS named in a meta tag",
       "<html><head><meta charset=\"shift_jis\"></head><body><p>\x82\xA0</p></body></html>", "\xE3\x81\x82"},
      {"bytes that are not UTF-8 and no charset", "<p>caf\xE9</p>", "caf\xC3\xA9"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PageText(c.body), c.text) << c.name;
}

// Each row is a page that used to read otherwise than a browser shows it.
TEST(PageText, PagesReadAsABrowserShowsThem) {
  struct Case {
    const char* name;
    std::string body;
    // Stands for the Content-Type header; empty in the rows whose page came without one.
    std::string contentType;
    std::string text;
  };
  // The literal is split before the "d" because a hex escape takes in every hex digit that
  // follows: "\xB3d" would be one escape, not a byte and a letter.
  const std::string gdansk =
      "Gda\xC5\x84sk / \xC5\x82\xC3\xB3"
      "d\xC5\xBA";
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  // Where sources disagree, the header wins over the meta tag. The late meta starts at byte 1112
  // (12 + 1100) and does not override bytes that are valid UTF-8. A list start of 2^63 - 1 leaves
  // no room to count on, so numbering begins at 1.
  const Case cases[] = {
      {"pre keeps its indentation", "<pre>\nint main() {\n    return  0;\n\t}\n</pre>", "",
       "int main() {\n    return  0;\n\t}"},
      {"a charset after a non-ASCII title",
       "<html><head><title>Gda\xF1sk</title><meta charset=\"iso-8859-2\"></head>"
       "<body><p>Gda\xF1sk / \xB3\xF3"
       "d\xBC</p></body></html>",
       "", "Gda\xC5\x84sk\n" + gdansk},
      {"a charset after a comment and an attribute with a byte above 127",
       "<!-- \xF1 --><html title=\"\xB3\"><head><meta http-equiv=\"Content-Type\" "
       "content=\"text/html; charset=ISO-8859-2\"></head><body>\xB3\xF3"
       "d\xBC</body></html>",
       "",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA"},
      {"http-equiv after an XML declaration",
       "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?>\n<html><head><meta http-equiv=\"content-type\" "
       "content=\"text/html;charset=iso-8859-2\"/></head><body><p>Gda\xF1sk / \xB3\xF3"
       "d\xBC</p></body></html>",
       "", gdansk},
      {"a charset only in the HTTP header", "<html><body><p>\xF0\xD2\xC9\xD7\xC5\xD4</p></body></html>",
       "text/html; charset=\"KOI8-R\"", privet},
      {"the HTTP header over the page's meta",
       "<html><head><meta charset=\"iso-8859-2\"></head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>",
       "text/html;charset=koi8-r", privet},
      {"iso-8859-1 read as windows-1252",
       "<html><head><meta charset=\"iso-8859-1\"></head><body><p>\x93quoted\x94 \x80 5</p></body></html>", "",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC 5"},
      {"an unlabelled page that is not UTF-8", "<p>\x93quoted\x94 caf\xE9</p>", "",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9"},
      {"KOI8-R named in a meta",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\"></head>"
       "<body><h1>\xF0\xD2\xC9\xD7\xC5\xD4</h1></body></html>",
       "", privet},
      {"a table row is one line",
       "<table><tr><th>Name</th><th>Price</th></tr><tr><td>Tea</td><td><b>2</b> EUR</td></tr>"
       "<tr><td>Cake</td><td>3 EUR</td></tr></table><p>after</p>",
       "", "Name | Price\nTea | 2 EUR\nCake | 3 EUR\nafter"},
      {"an ordered list keeps its numbers",
       "<ol><li>first</li><li>second<ul><li>inner</li></ul></li><li>third</li></ol>"
       "<ol start=\"7\"><li>seventh</li><li value=\"10\">tenth</li><li>eleventh</li></ol>",
       "", "1. first\n2. second\ninner\n3. third\n7. seventh\n10. tenth\n11. eleventh"},
      {"an image shows its alt text",
       "<p>Logo: <img src=\"l.png\" alt=\"Ridge  Co\">, <img src=\"x.png\"> done</p>", "",
       "Logo: [Ridge Co], done"},
      {"a page that is UTF-8 and says so late",
       "<html><body>" + std::string(1100, ' ') +
           "<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p></body></html>",
       "", "caf\xC3\xA9"},
      {"a list start no list counts to", "<ol start=\"9223372036854775807\"><li>a<li>b</ol>", "",
       "1. a\n2. b"},
      {"zero bytes before the page", std::string("\0\0\0<html><p>x</p></html>", 22), "", "x"},
      {"plain text in the header's charset", "\xF0\xD2\xC9\xD7\xC5\xD4\r\n", "text/plain; charset=koi8-r",
       privet + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageText(c.body, c.contentType), c.text) << c.name;
}

TEST(PageText, CutNeverSplitsACharacter) {
  // "é" is two bytes; a cut inside it keeps the whole character out.
  const std::string line = std::string(9, 'a') + "\xC3\xA9" + "b";
  // Bytes 10 and 11 are the two halves of "é": a limit of 10 falls between them and drops both, a
  // limit of 11 keeps both.
  EXPECT_EQ(CutText(line, 10), std::string(9, 'a'));
  EXPECT_EQ(CutText(line, 11), std::string(9, 'a') + "\xC3\xA9");
  // Nine bytes reach the "t" of "three"; the cut goes back to the line end before it, which stays
  // in the text.
  EXPECT_EQ(CutText("one\ntwo\nthree", 9), "one\ntwo\n");
}

}  // namespace
}  // namespace rs
