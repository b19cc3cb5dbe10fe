#include "pagetext/page_filter_css.h"

#include <cstdint>
#include <limits>

#include "platform/utf8.h"

namespace rs {
namespace {

bool IsCssBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         u >= 0x80;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void AppendCssCodePoint(std::string& out, std::uint32_t code) {
  // CSS reads zero, surrogates and values past Unicode as U+FFFD.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  AppendUtf8(out, code);
}

// A string in XPath 1.0, which has no escapes: a text holding both quote
// marks becomes a concat() of pieces.
std::string XPathLiteral(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  std::string out = "concat(";
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t quote = text.find('\'', start);
    if (quote == start) {
      out += "\"'\", ";
      ++start;
      continue;
    }
    const std::size_t end = quote == std::string_view::npos ? text.size() : quote;
    out += "'" + std::string(text.substr(start, end - start)) + "', ";
    start = end;
  }
  out.resize(out.size() - 2);
  return out + ")";
}

// Whether XPath can write the name as it stands (an NCName, roughly).
bool IsXPathName(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first >= 0x80)) {
    return false;
  }
  for (const char c : name) {
    if (!IsNameChar(c) && c != '.') return false;
  }
  return true;
}

// An element's or attribute's name test; a name with escaped characters
// that XPath cannot write is compared as a string.
std::string NameTest(const std::string& name, const char* any) {
  if (IsXPathName(name)) return name;
  return std::string(any) + "[local-name()=" + XPathLiteral(name) + "]";
}

// Reads one selector list; each step either consumes what it understood or
// stops with the part it did not.
class CssReader {
 public:
  explicit CssReader(std::string_view css) : m_css(css) {}

  std::optional<std::string> Read(std::string* error) {
    std::string xpath;
    SkipBlanks();
    if (AtEnd()) return Fail("the selector is empty", error);
    while (true) {
      std::string one;
      if (!ReadComplex(one)) return Fail(m_error, error);
      if (!xpath.empty()) xpath += " | ";
      xpath += one;
      SkipBlanks();
      if (AtEnd()) break;
      if (Peek() != ',') return Fail(NotUnderstood(m_at), error);
      ++m_at;
      SkipBlanks();
      if (AtEnd()) return Fail("nothing follows \",\"", error);
    }
    return xpath;
  }

 private:
  static std::optional<std::string> Fail(const std::string& why, std::string* error) {
    if (error) *error = why;
    return std::nullopt;
  }

  bool AtEnd() const { return m_at >= m_css.size(); }
  char Peek(std::size_t ahead = 0) const { return m_at + ahead < m_css.size() ? m_css[m_at + ahead] : '\0'; }
  void SkipBlanks() {
    while (!AtEnd() && IsCssBlank(m_css[m_at])) ++m_at;
  }

  // The part from `from` up to the next blank or combinator, quoted.
  std::string NotUnderstood(std::size_t from) const {
    std::size_t end = from + 1;
    while (end < m_css.size() && !IsCssBlank(m_css[end]) && m_css[end] != ',' && m_css[end] != '>' &&
           m_css[end] != '+' && m_css[end] != '~' && m_css[end] != '.' && m_css[end] != '#' &&
           m_css[end] != '[' && m_css[end] != ':') {
      ++end;
    }
    // A pseudo-class's or pseudo-element's name belongs to it.
    if (m_css[from] == ':') {
      end = from + 1;
      if (end < m_css.size() && m_css[end] == ':') ++end;
      while (end < m_css.size() && IsNameChar(m_css[end])) ++end;
      if (end < m_css.size() && m_css[end] == '(') {
        const std::size_t close = m_css.find(')', end);
        end = close == std::string_view::npos ? m_css.size() : close + 1;
      }
    }
    return "\"" + std::string(m_css.substr(from, end - from)) + "\" is not understood";
  }

  bool Refuse(std::string why) {
    m_error = std::move(why);
    return false;
  }

  // compound (combinator compound)*
  bool ReadComplex(std::string& xpath) {
    std::string axis = "//";
    while (true) {
      if (!ReadCompound(axis, xpath)) return false;
      const std::size_t before = m_at;
      SkipBlanks();
      if (AtEnd() || Peek() == ',') return true;
      const char c = Peek();
      if (c == '>' || c == '+' || c == '~') {
        ++m_at;
        SkipBlanks();
        if (AtEnd() || Peek() == ',') return Refuse("nothing follows \"" + std::string(1, c) + "\"");
        axis = c == '>' ? "/" : c == '+' ? "/following-sibling::*[1]/self::" : "/following-sibling::";
      } else if (m_at > before) {
        axis = "//";
      } else {
        return Refuse(NotUnderstood(m_at));
      }
    }
  }

  // An identifier with CSS escapes decoded; false when none starts here.
  bool ReadName(std::string& name) {
    name.clear();
    const std::size_t start = m_at;
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '\\') {
        if (!ReadEscape(name)) break;  // a backslash that escapes nothing ends the name
      } else if (IsNameChar(c)) {
        name += c;
        ++m_at;
      } else {
        break;
      }
    }
    if (name.empty()) {
      m_at = start;
      return false;
    }
    // A name starts with a letter, "_", "-" (not "-" and a digit) or an escape.
    const char first = m_css[start];
    const bool digitStart =
        (first >= '0' && first <= '9') ||
        (first == '-' && start + 1 < m_css.size() && m_css[start + 1] >= '0' && m_css[start + 1] <= '9');
    if (digitStart) {
      m_at = start;
      return false;
    }
    return true;
  }

  // "\" then up to six hex digits and one blank, or any other character.
  bool ReadEscape(std::string& out) {
    ++m_at;
    if (AtEnd() || Peek() == '\n' || Peek() == '\r' || Peek() == '\f') {
      --m_at;
      return false;
    }
    if (IsHex(Peek())) {
      std::uint32_t code = 0;
      for (int i = 0; i < 6 && !AtEnd() && IsHex(Peek()); ++i, ++m_at) {
        const char h = LowerAscii(Peek());
        code = code * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
      }
      if (!AtEnd() && IsCssBlank(Peek())) ++m_at;
      AppendCssCodePoint(out, code);
      return true;
    }
    AppendChar(out, Peek());
    ++m_at;
    return true;
  }

  // CSS reads a NUL as U+FFFD.
  static void AppendChar(std::string& out, char c) {
    if (c == '\0') {
      AppendCssCodePoint(out, 0);
    } else {
      out += c;
    }
  }

  static std::string Lower(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
  }

  // The test of an id (`kind` "#") or a class (".") on `value` (the
  // attribute or "."). The plain contains() first spares most classes the
  // costly whole-word test.
  static std::string Test(char kind, const std::string& name, const std::string& value) {
    if (kind == '#') return "[" + value + "=" + XPathLiteral(name) + "]";
    return "[contains(" + value + ", " + XPathLiteral(name) + ")][contains(concat(' ', normalize-space(" +
           value + "), ' '), " + XPathLiteral(" " + name + " ") + ")]";
  }

  // One compound selector after `axis`: the element test, then its conditions.
  bool ReadCompound(const std::string& axis, std::string& xpath) {
    std::string element = "*";
    std::string name;
    bool any = false;
    if (ReadName(name)) {
      element = NameTest(Lower(name), "*");
      any = true;
    } else if (Peek() == '*' || Peek() == '|') {
      return Refuse(NotUnderstood(m_at));
    }
    std::string lead;
    std::string conditions;
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '#' || c == '.') {
        ++m_at;
        if (!ReadName(name)) return Refuse(NotUnderstood(m_at - 1));
        const std::string attribute = c == '#' ? "@id" : "@class";
        if (lead.empty() && conditions.empty()) {
          // The first id or class is tested on the attribute itself, whose
          // element is then its parent: libxml2 tests a predicate on each
          // element far more slowly than it walks to the few attributes of
          // the name.
          lead = "/" + attribute + Test(c, name, ".") + "/parent::*";
        } else {
          conditions += Test(c, name, attribute);
        }
      } else if (c == '[') {
        if (!ReadAttribute(conditions)) return false;
      } else if (c == ':') {
        if (!ReadPseudo(conditions)) return false;
      } else {
        break;
      }
      any = true;
    }
    if (!any) return Refuse(AtEnd() ? std::string("the selector ends too early") : NotUnderstood(m_at));
    xpath += axis + element + lead + conditions;
    return true;
  }

  // [attr], [attr=v], [attr^=v], [attr$=v], [attr*=v]
  bool ReadAttribute(std::string& conditions) {
    const std::size_t open = m_at;
    ++m_at;
    SkipBlanks();
    std::string name;
    if (!ReadName(name)) return Refuse(NotUnderstood(open));
    const std::string attribute = "@" + NameTest(Lower(name), "*");
    SkipBlanks();
    if (Peek() == ']') {
      ++m_at;
      conditions += "[" + attribute + "]";
      return true;
    }
    std::string op;
    if (Peek() == '=') {
      op = "=";
      ++m_at;
    } else if ((Peek() == '^' || Peek() == '$' || Peek() == '*') && Peek(1) == '=') {
      op = std::string(1, Peek()) + "=";
      m_at += 2;
    } else {
      if (AtEnd()) return Refuse("\"" + std::string(m_css.substr(open)) + "\" is not closed");
      return Refuse(NotUnderstood(m_at));
    }
    SkipBlanks();
    std::string value;
    if (Peek() == '"' || Peek() == '\'') {
      if (!ReadString(value)) return Refuse("\"" + std::string(m_css.substr(open)) + "\" is not closed");
    } else if (!ReadName(value)) {
      return Refuse(AtEnd() ? "\"" + std::string(m_css.substr(open)) + "\" is not closed"
                            : NotUnderstood(m_at));
    }
    SkipBlanks();
    if (Peek() != ']') {
      if (AtEnd()) return Refuse("\"" + std::string(m_css.substr(open)) + "\" is not closed");
      return Refuse(NotUnderstood(m_at));
    }
    ++m_at;
    const std::string literal = XPathLiteral(value);
    if (op == "=") {
      conditions += "[" + attribute + "=" + literal + "]";
    } else if (value.empty()) {
      // A prefix, suffix or part that is empty matches nothing.
      conditions += "[false()]";
    } else if (op == "^=") {
      conditions += "[starts-with(" + attribute + ", " + literal + ")]";
    } else if (op == "*=") {
      conditions += "[contains(" + attribute + ", " + literal + ")]";
    } else {
      conditions += "[substring(" + attribute + ", string-length(" + attribute + ") - " +
                    std::to_string(Utf8Characters(value)) + " + 1) = " + literal + "]";
    }
    return true;
  }

  // XPath counts characters, not bytes.
  static std::size_t Utf8Characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
  }

  // A quoted string with its escapes; false when it is not closed.
  bool ReadString(std::string& value) {
    const char quote = Peek();
    ++m_at;
    while (!AtEnd()) {
      const char c = Peek();
      if (c == quote) {
        ++m_at;
        return true;
      }
      if (c == '\\') {
        if (Peek(1) == '\n') {
          m_at += 2;  // an escaped line end continues the string
          continue;
        }
        if (!ReadEscape(value)) return false;
        continue;
      }
      if (c == '\n') return false;
      AppendChar(value, c);
      ++m_at;
    }
    return false;
  }

  bool ReadPseudo(std::string& conditions) {
    const std::size_t colon = m_at;
    ++m_at;
    std::string name;
    if (!ReadName(name)) return Refuse(NotUnderstood(colon));
    name = Lower(name);
    if (name == "first-child" && Peek() != '(') {
      conditions += "[not(preceding-sibling::*)]";
      return true;
    }
    if (name == "last-child" && Peek() != '(') {
      conditions += "[not(following-sibling::*)]";
      return true;
    }
    if (name != "nth-child" || Peek() != '(') {
      m_at = colon;
      return Refuse(NotUnderstood(colon));
    }
    ++m_at;
    const std::size_t close = m_css.find(')', m_at);
    if (close == std::string_view::npos)
      return Refuse("\"" + std::string(m_css.substr(colon)) + "\" is not closed");
    long long a = 0;
    long long b = 0;
    if (!ReadNth(m_css.substr(m_at, close - m_at), a, b)) {
      return Refuse("\"" + std::string(m_css.substr(colon, close + 1 - colon)) + "\" is not understood");
    }
    m_at = close + 1;
    const std::string position = "(count(preceding-sibling::*) + 1)";
    if (a == 0) {
      conditions += "[" + position + " = " + std::to_string(b) + "]";
    } else if (a > 0) {
      conditions += "[" + position + " >= " + std::to_string(b) + " and (" + position + " - " +
                    std::to_string(b) + ") mod " + std::to_string(a) + " = 0]";
    } else {
      conditions += "[" + position + " <= " + std::to_string(b) + " and (" + std::to_string(b) + " - " +
                    position + ") mod " + std::to_string(-a) + " = 0]";
    }
    return true;
  }

  // an+b, odd, even, or a whole number; blanks may stand around the sign of
  // b, never inside a number or between a and n.
  static bool ReadNth(std::string_view text, long long& a, long long& b) {
    std::string t;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!IsCssBlank(text[i])) {
        t += LowerAscii(text[i]);
        continue;
      }
      const std::size_t after = text.find_first_not_of(" \t\n\r\f", i);
      if (!t.empty() && after != std::string_view::npos && t.back() != '+' && t.back() != '-' &&
          text[after] != '+' && text[after] != '-') {
        return false;
      }
    }
    if (t == "odd") return a = 2, b = 1, true;
    if (t == "even") return a = 2, b = 0, true;
    std::size_t at = 0;
    auto number = [&](long long& value) {
      const std::size_t start = at;
      value = 0;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
        if (value > 1000000) return false;  // no page has that many children
        value = value * 10 + (t[at] - '0');
        ++at;
      }
      return at > start;
    };
    long long sign = 1;
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) sign = t[at++] == '-' ? -1 : 1;
    long long first = 0;
    const bool hasFirst = number(first);
    if (at < t.size() && t[at] == 'n') {
      ++at;
      a = sign * (hasFirst ? first : 1);
      if (at == t.size()) return b = 0, true;
      if (t[at] != '+' && t[at] != '-') return false;
      const long long bSign = t[at++] == '-' ? -1 : 1;
      long long value = 0;
      if (!number(value) || at != t.size()) return false;
      b = bSign * value;
      return true;
    }
    if (!hasFirst || at != t.size()) return false;
    a = 0;
    b = sign * first;
    return true;
  }

  std::string_view m_css;
  std::size_t m_at = 0;
  std::string m_error;
};

}  // namespace

std::optional<std::string> CssToXPath(std::string_view css, std::string* error) {
  return CssReader(css).Read(error);
}

}  // namespace rs
