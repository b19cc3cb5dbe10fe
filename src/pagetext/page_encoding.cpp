/*
 * Finds out which encoding a page is in and turns its bytes into UTF-8. DecidePageEncoding weighs
 * the byte order mark, the charset it is given, the page's own <meta> tags and finally the bytes
 * themselves; labels from either source pass through EncodingOfLabel, so the rest deals only with
 * the names in kLabels. Utf8Decoder takes such a name and decodes the page piece by piece, in
 * order, carrying a character cut between two pieces over to the next call. The final piece must
 * be marked as last, so that iconv can finish.
 */
#include "pagetext/page_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace rs {
namespace {

// How far into the page a <meta> is looked for; a tag that begins later has no say.
constexpr std::size_t kPrescanBytes = 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Changes only A to Z and ignores the locale, so bytes of other scripts pass unchanged.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Takes off the vertical tab too, which IsSpace does not count as a space.
std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (IsSpace(text.front()) || text.front() == '\v')) text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '\v')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// The labels of each encoding, as the Encoding Standard lists them.
struct Labels {
  std::string_view name;
  std::string_view labels;  // separated by single spaces
};

// The labels must stay in lower case with single spaces between them, since EncodingOfLabel lowers
// only its input and splits at each space. Several labels lead to a larger set than they name:
// "latin1" and "ascii" both give windows-1252.
constexpr std::array<Labels, 40> kLabels = {{
    {"UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 "
     "l5 latin5 windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030"},
    {"Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
}};

// The name iconv knows an encoding by; empty for those read without it.
std::string IconvName(std::string_view encoding) {
  struct Alias {
    std::string_view encoding;
    const char* iconv;
  };
  // The Encoding Standard reads these as the larger sets Windows uses.
  static constexpr Alias kAliases[] = {
      {"ISO-8859-8-I", "ISO-8859-8"},
      {"macintosh", "MACINTOSH"},
      {"windows-874", "CP874"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"GBK", "GB18030"},
      {"gb18030", "GB18030"},
      {"Big5", "BIG5-HKSCS"},
      {"Shift_JIS", "CP932"},
      {"EUC-KR", "CP949"},
  };
  // The aliases go first, as these names either differ in iconv or stand for a larger set there.
  for (const Alias& alias : kAliases) {
    if (alias.encoding == encoding) return alias.iconv;
  }
  // The eight characters of "windows-" make way for "CP": windows-1251 becomes CP1251.
  if (encoding.substr(0, 8) == "windows-") return "CP" + std::string(encoding.substr(8));
  return std::string(encoding);
}

// windows-1252's bytes 0x80 to 0x9F; the rest is Latin-1. The five
// unassigned bytes stay the C1 controls they are in Latin-1.
constexpr std::array<uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The bytes of a UTF-8 character that `lead` begins, 0 for a byte that
// begins none.
std::size_t Utf8SequenceLength(unsigned char lead) {
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms, and
  // from 0xF5 on the character would lie beyond U+10FFFF; all of these give 0.
  return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

// Where a last character that the body's end cut short begins; the size
// when the last one is whole.
std::size_t WholeCharactersEnd(std::string_view body) {
  std::size_t lead = body.size();
  // Three bytes back are enough: a cut character has at most three of its four bytes. For a body
  // ending in E2 82 the lead is E2, which wants three bytes and has two, so the end is put before
  // it.
  for (std::size_t back = 1; back <= 3 && back <= body.size(); ++back) {
    const auto c = static_cast<unsigned char>(body[body.size() - back]);
    if ((c & 0xC0) != 0x80) {
      lead = body.size() - back;
      break;
    }
  }
  // Either the body is empty or its last bytes all continue a character. A whole four-byte
  // character ends that way, so nothing is cut off.
  if (lead == body.size()) return lead;
  const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(body[lead]));
  return length > body.size() - lead ? lead : body.size();
}

// One attribute of a tag as the prescan reads it.
struct Attribute {
  std::string name;
  std::string value;
};

// The prescan's walk over the first bytes of a page.
class Prescan {
 public:
  explicit Prescan(std::string_view head) : m_in(head) {}

  // Walks from tag to tag and answers with the first encoding a <meta> settles on; a <meta> that
  // settles on none lets the walk go on. Every branch moves m_at forward, which is what ends the
  // loop.
  std::string Run() {
    while (m_at < m_in.size()) {
      if (Ahead("<!--")) {
        // Searches from the first dash, so the opening dashes may also be the closing ones:
        // "<!-->" is a whole comment.
        const std::size_t end = m_in.find("-->", m_at + 2);
        // A comment still open at the end of the scanned bytes hides all that follows, so nothing
        // is found.
        if (end == std::string_view::npos) return {};
        m_at = end + 3;
      } else if (AheadNoCase("<meta") && m_at + 5 < m_in.size() &&
                 (IsSpace(m_in[m_at + 5]) || m_in[m_at + 5] == '/')) {
        // Five characters of "<meta" and the space or slash after them; NextAttribute goes on from
        // there.
        m_at += 6;
        std::string found = Meta();
        if (!found.empty()) return found;
      } else if (Ahead("<") && m_at + 1 < m_in.size() &&
                 (IsLetter(m_in[m_at + 1]) ||
                  (m_in[m_at + 1] == '/' && m_at + 2 < m_in.size() && IsLetter(m_in[m_at + 2])))) {
        // Another tag: its name, then its attributes, which may hold a '>'
        // inside quotes.
        while (m_at < m_in.size() && !IsSpace(m_in[m_at]) && m_in[m_at] != '>') ++m_at;
        // The attributes are read only to get past them, so a "<meta" inside a quoted value is not
        // taken for a tag.
        while (NextAttribute()) {
        }
      } else if (Ahead("<!") || Ahead("</") || Ahead("<?")) {
        const std::size_t end = m_in.find('>', m_at);
        if (end == std::string_view::npos) return {};
        m_at = end + 1;
      } else {
        ++m_at;
      }
    }
    return {};
  }

 private:
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  bool Ahead(std::string_view text) const { return m_in.substr(m_at, text.size()) == text; }
  // `lower` has to be in lower case already; only the page's side is lowered.
  bool AheadNoCase(std::string_view lower) const {
    if (m_in.size() - m_at < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
      if (LowerAscii(m_in[m_at + i]) != lower[i]) return false;
    }
    return true;
  }

  // The attributes of a <meta>; the encoding it names, if it names one.
  std::string Meta() {
    bool gotPragma = false;
    bool needPragma = false;
    bool decided = false;
    std::string charset;
    std::vector<std::string> seen;
    while (NextAttribute()) {
      // The first attribute of a name counts and repeats are ignored.
      if (std::find(seen.begin(), seen.end(), m_attribute.name) != seen.end()) continue;
      seen.push_back(m_attribute.name);
      if (m_attribute.name == "http-equiv") {
        if (m_attribute.value == "content-type") gotPragma = true;
      } else if (m_attribute.name == "content" && !decided) {
        std::string named = CharsetInContent(m_attribute.value);
        if (!named.empty()) {
          charset = EncodingOfLabel(named);
          decided = true;
          // An encoding named in `content` holds only if the same tag also has
          // http-equiv="content-type". The two may come in either order, so this is settled after
          // the loop.
          needPragma = true;
        }
      } else if (m_attribute.name == "charset") {
        // A charset attribute overrules what `content` named and needs no http-equiv. With an
        // unknown label it leaves charset empty, and the tag then names nothing.
        charset = EncodingOfLabel(m_attribute.value);
        decided = true;
        needPragma = false;
      }
    }
    if (!decided || charset.empty() || (needPragma && !gotPragma)) return {};
    // A page that says UTF-16 in ASCII bytes is not UTF-16.
    if (charset == "UTF-16BE" || charset == "UTF-16LE") return "UTF-8";
    if (charset == "x-user-defined") return "windows-1252";
    return charset;
  }

  // The charset named in a meta's content ("text/html; charset=koi8-r").
  static std::string CharsetInContent(std::string_view content) {
    const std::string lower = Lower(content);
    std::size_t at = 0;
    for (;;) {
      at = lower.find("charset", at);
      if (at == std::string::npos) return {};
      at += 7;
      while (at < lower.size() && IsSpace(lower[at])) ++at;
      // A "charset" without "=" after it is passed over and the search goes on behind it.
      if (at < lower.size() && lower[at] == '=') break;
    }
    ++at;
    while (at < lower.size() && IsSpace(lower[at])) ++at;
    if (at == lower.size()) return {};
    if (lower[at] == '"' || lower[at] == '\'') {
      // The value ends at the same kind of quote that opened it; without that closing quote no
      // charset is named.
      const std::size_t end = lower.find(lower[at], at + 1);
      if (end == std::string::npos) return {};
      return lower.substr(at + 1, end - at - 1);
    }
    std::size_t end = at;
    while (end < lower.size() && !IsSpace(lower[end]) && lower[end] != ';') ++end;
    return lower.substr(at, end - at);
  }

  // Reads the next attribute into m_attribute; false at the tag's end.
  bool NextAttribute() {
    m_attribute = {};
    while (m_at < m_in.size() && (IsSpace(m_in[m_at]) || m_in[m_at] == '/')) ++m_at;
    // Steps past the '>' so that the walk in Run resumes behind the tag.
    if (m_at >= m_in.size() || m_in[m_at] == '>') {
      if (m_at < m_in.size()) ++m_at;
      return false;
    }
    // The name.
    for (;;) {
      if (m_at >= m_in.size()) return false;
      const char c = m_in[m_at];
      // An "=" before any name is taken as the name's first character, so the loop still moves on.
      if (c == '=' && !m_attribute.name.empty()) {
        ++m_at;
        break;
      }
      if (IsSpace(c)) {
        while (m_at < m_in.size() && IsSpace(m_in[m_at])) ++m_at;
        // After the spaces something other than "=" follows: this attribute has no value, and m_at
        // already stands at the next one.
        if (m_at >= m_in.size() || m_in[m_at] != '=') return true;
        ++m_at;
        break;
      }
      if (c == '/' || c == '>') return true;
      m_attribute.name += LowerAscii(c);
      ++m_at;
    }
    // The value.
    while (m_at < m_in.size() && IsSpace(m_in[m_at])) ++m_at;
    if (m_at >= m_in.size()) return false;
    const char quote = m_in[m_at];
    if (quote == '"' || quote == '\'') {
      const std::size_t end = m_in.find(quote, m_at + 1);
      if (end == std::string_view::npos) return false;
      m_attribute.value = Lower(m_in.substr(m_at + 1, end - m_at - 1));
      m_at = end + 1;
      return true;
    }
    // As in "charset=>": the value is empty, and the '>' is left for the next call to end the tag.
    if (quote == '>') return true;
    while (m_at < m_in.size() && !IsSpace(m_in[m_at]) && m_in[m_at] != '>') {
      m_attribute.value += LowerAscii(m_in[m_at]);
      ++m_at;
    }
    // A value that runs up to the end of the scanned bytes may be cut short, so false keeps the
    // caller from using it.
    return m_at < m_in.size();
  }

  std::string_view m_in;
  std::size_t m_at = 0;
  Attribute m_attribute;
};

}  // namespace

std::string EncodingOfLabel(std::string_view label) {
  const std::string lower = Lower(TrimSpaces(label));
  if (lower.empty()) return {};
  for (const Labels& entry : kLabels) {
    std::string_view rest = entry.labels;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      // At the last label `space` is npos and substr takes all that is left. Whole labels are
      // compared, so "utf" does not match "utf-8".
      if (rest.substr(0, space) == lower) return std::string(entry.name);
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  return {};
}

std::string CharsetOfContentType(std::string_view contentType) {
  std::size_t at = contentType.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = contentType.substr(at + 1);
    const std::size_t equals = rest.find('=');
    const std::size_t next = rest.find(';');
    // The "=" belongs to this parameter only if it comes before the next ";"; a parameter without
    // a value is skipped.
    if (equals != std::string_view::npos && (next == std::string_view::npos || equals < next)) {
      if (Lower(TrimSpaces(rest.substr(0, equals))) == "charset") {
        std::string_view value = TrimSpaces(rest.substr(equals + 1));
        if (!value.empty() && value.front() == '"') {
          value.remove_prefix(1);
          // Ends at the closing quote, or takes all the rest if there is none.
          return std::string(value.substr(0, value.find('"')));
        }
        return std::string(TrimSpaces(value.substr(0, value.find(';'))));
      }
    }
    // `next` counts from the start of `rest`, one past `at`. In "text/html; a=b; charset=koi8-r"
    // at is 9 and next is 4, so the following ";" is at 14.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return {};
}

std::string PrescanMetaEncoding(std::string_view body) {
  return Prescan(body.substr(0, kPrescanBytes)).Run();
}

PageEncoding DecidePageEncoding(std::string_view body, std::string_view charset) {
  // The order is the precedence: a byte order mark beats the given charset, which beats a <meta>.
  // The number is the length of the mark in bytes, 0 where there is none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return {"UTF-8", 3};
  if (body.substr(0, 2) == "\xFE\xFF") return {"UTF-16BE", 2};
  if (body.substr(0, 2) == "\xFF\xFE") return {"UTF-16LE", 2};
  // An unknown label comes back empty and counts as no charset, so the <meta> tags get their turn.
  if (std::string named = EncodingOfLabel(charset); !named.empty()) return {std::move(named), 0};
  if (std::string named = PrescanMetaEncoding(body); !named.empty()) return {std::move(named), 0};
  // A character cut at the body's end is left out of the test, or a shortened UTF-8 page would be
  // taken for windows-1252.
  if (IsUtf8(body.substr(0, WholeCharactersEnd(body)))) return {"UTF-8", 0};
  return {"windows-1252", 0};
}

struct Utf8Decoder::Impl {
  enum class Kind { Utf8, Windows1252, UserDefined, Replacement, Iconv };
  Kind kind = Kind::Utf8;
  iconv_t converter = nullptr;  // only for Kind::Iconv
  std::string carry;            // the start of a character the last piece cut
  bool replaced = false;

  void DecodeUtf8(std::string_view in, bool last, std::string& out) {
    std::size_t at = 0;
    while (at < in.size()) {
      // Runs of ASCII go at once.
      std::size_t run = at;
      while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80) ++run;
      out.append(in.substr(at, run - at));
      at = run;
      if (at == in.size()) break;
      const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(in[at]));
      if (length == 0) {
        out += kReplacement;
        ++at;
        continue;
      }
      // Too few bytes are left for the character. If they could still be its beginning they go to
      // `carry`; if one of them cannot continue it, the lead byte is replaced below.
      if (in.size() - at < length) {
        // Whole so far? Then it waits for the next piece.
        bool whole = true;
        for (std::size_t k = at + 1; k < in.size(); ++k)
          whole = whole && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80;
        if (whole) {
          // In the last piece nothing can complete the character, and it is dropped without a
          // replacement.
          if (!last) carry.assign(in.substr(at));
          return;
        }
      }
      const std::string_view character = in.substr(at, length);
      if (character.size() == length && IsUtf8(character)) {
        out.append(character);
        at += length;
      } else {
        out += kReplacement;
        // Only the lead byte is given up and the next one is read afresh: E2 41 gives U+FFFD and
        // then "A".
        ++at;
      }
    }
  }

  void DecodeIconv(std::string_view in, bool last, std::string& out) {
    char buffer[16384];
    // iconv takes a pointer to non-const input, but moves only the pointer and leaves the bytes
    // alone.
    auto* input = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
      char* output = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t result = ::iconv(converter, &input, &inLeft, &output, &outLeft);
      // Comes before the look at the result, since iconv may have converted a part even when it
      // reports an error.
      out.append(buffer, sizeof buffer - outLeft);
      if (result != static_cast<std::size_t>(-1)) continue;
      // The buffer is full; the next round goes on with the input that is left.
      if (errno == E2BIG) continue;
      if (errno == EINVAL) {
        // A character the piece cut: it begins the next piece.
        if (!last) carry.assign(input, inLeft);
        break;
      }
      // A byte that is no character here.
      out += kReplacement;
      // Skips a single byte and tries again from the next, so one bad byte does not cost the rest
      // of the page.
      ++input;
      --inLeft;
    }
    // Stateful encodings may leave something to write at the end. A call without input makes iconv
    // write it and puts the converter back into its initial state.
    if (last) {
      char* output = buffer;
      std::size_t outLeft = sizeof buffer;
      ::iconv(converter, nullptr, nullptr, &output, &outLeft);
      out.append(buffer, sizeof buffer - outLeft);
    }
  }
};

Utf8Decoder::Utf8Decoder(const std::string& encoding) : m_impl(std::make_unique<Impl>()) {
  using Kind = Impl::Kind;
  // Names are compared exactly, in the spelling of kLabels; page labels have to go through
  // EncodingOfLabel first.
  if (encoding == "UTF-8" || encoding.empty()) {
    m_impl->kind = Kind::Utf8;
  } else if (encoding == "windows-1252") {
    m_impl->kind = Kind::Windows1252;
  } else if (encoding == "x-user-defined") {
    m_impl->kind = Kind::UserDefined;
  } else if (encoding == "replacement") {
    m_impl->kind = Kind::Replacement;
  } else {
    const iconv_t opened = ::iconv_open("UTF-8", IconvName(encoding).c_str());
    // An encoding this system cannot read is read as browsers read an
    // unlabelled page. iconv_open answers (iconv_t)-1 for it.
    if (reinterpret_cast<std::intptr_t>(opened) == -1) {
      m_impl->kind = Kind::Windows1252;
    } else {
      m_impl->converter = opened;
      m_impl->kind = Kind::Iconv;
    }
  }
}

Utf8Decoder::~Utf8Decoder() {
  // Only this kind has opened a converter; for the others it is still null.
  if (m_impl->kind == Impl::Kind::Iconv) ::iconv_close(m_impl->converter);
}

void Utf8Decoder::Decode(std::string_view bytes, bool last, std::string& out) {
  Impl& impl = *m_impl;
  std::string joined;
  if (!impl.carry.empty()) {
    // The carried bytes move into `joined`, which `bytes` then views, so the decoders can fill
    // `carry` again while they read.
    joined = std::move(impl.carry);
    impl.carry.clear();
    joined.append(bytes);
    bytes = joined;
  }
  switch (impl.kind) {
    case Impl::Kind::Utf8: impl.DecodeUtf8(bytes, last, out); break;
    case Impl::Kind::Iconv: impl.DecodeIconv(bytes, last, out); break;
    case Impl::Kind::Windows1252:
    case Impl::Kind::UserDefined:
      for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
          out += c;
        } else if (impl.kind == Impl::Kind::UserDefined) {
          // Bytes 0x80 to 0xFF go to U+F780 to U+F7FF in the private use area, so each keeps a
          // character of its own.
          AppendUtf8(out, 0xF780u + byte - 0x80u);
        } else {
          // For example 0x93 is entry 19 of the table, U+201C; from 0xA0 on the byte is itself the
          // code point.
          AppendUtf8(out, byte < 0xA0 ? kWindows1252High[byte - 0x80u] : byte);
        }
      }
      break;
    case Impl::Kind::Replacement:
      // The whole page reads as one U+FFFD.
      if (!impl.replaced && !bytes.empty()) out += kReplacement;
      impl.replaced = true;
      break;
  }
}

}  // namespace rs
