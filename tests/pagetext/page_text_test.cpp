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

std::string LongLines(std::size_t lines, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += std::string(width - 1, 'x') + '\n';
  return text;
}

TEST(PageText, PagesGiveTheirReadableText) {
  const std::size_t overLimitLines = kPageTextLimit / 64 + 10;
  const std::string overLimit = LongLines(overLimitLines, 64);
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
    if (text.size() < 2000) {
      EXPECT_EQ(text, c.text) << c.name;
    } else {
      EXPECT_TRUE(text == c.text) << c.name;
    }
  }
}

TEST(PageText, CharactersAreReadInThePagesEncoding) {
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

TEST(PageText, CutNeverSplitsACharacter) {
  // "é" is two bytes; a cut inside it keeps the whole character out.
  const std::string line = std::string(9, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(CutText(line, 10), std::string(9, 'a'));
  EXPECT_EQ(CutText(line, 11), std::string(9, 'a') + "\xC3\xA9");
  EXPECT_EQ(CutText("one\ntwo\nthree", 9), "one\ntwo\n");
}

}  // namespace
}  // namespace rs
