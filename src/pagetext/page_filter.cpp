#include "pagetext/page_filter.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pagetext/page_filter_css.h"
#include "pagetext/page_text.h"
#include "platform/utf8.h"

namespace rs {
namespace {

// The work one line pattern may do on one line (PCRE2's counts of its
// backtracking steps and nesting): far beyond any sensible pattern, far below
// what makes a read take noticeably longer.
constexpr std::uint32_t kMatchLimit = 100000;
constexpr std::uint32_t kDepthLimit = 5000;
// The work one selector may do on one page (libxml2's count of XPath steps).
constexpr unsigned long kXPathOpLimit = 20000000;

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct CompExprFree {
  void operator()(xmlXPathCompExpr* expression) const { xmlXPathFreeCompExpr(expression); }
};
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

void InitLibxmlOnce() {
  // libxml2 sets its globals up on first use, which two threads must not do
  // at once: the page text extraction does it under its own guard, so going
  // through it once keeps one guard for both.
  static const bool ready = !HtmlToText("<p>").empty();
  (void)ready;
}

// Errors of an expression are kept in its context, never printed.
void KeepXPathError(void* /*data*/, xmlError* /*error*/) {}

// Some of XPath's errors go to libxml2's generic error stream (stderr)
// besides the context: quiet while an expression is evaluated, on this
// thread only.
void QuietError(void* /*context*/, const char* /*format*/, ...) {}
class QuietGenericErrors {
 public:
  QuietGenericErrors() : m_handler(xmlGenericError), m_context(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, QuietError);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc m_handler;
  void* m_context;
};

XPathContextPtr NewXPathContext(xmlDoc* doc) {
  XPathContextPtr context(xmlXPathNewContext(doc));
  if (!context) return context;
  context->error = KeepXPathError;
  context->opLimit = kXPathOpLimit;
  return context;
}

// libxml2 hands the reason of an XPath error to the context's handler as a
// code only.
std::string XPathErrorText(const xmlXPathContext& context, bool withOffset = true) {
  const int code = context.lastError.code - XML_XPATH_EXPRESSION_OK + XPATH_EXPRESSION_OK;
  const char* reason = "the expression cannot be read";
  switch (code) {
    case XPATH_NUMBER_ERROR: reason = "a number is not understood"; break;
    case XPATH_UNFINISHED_LITERAL_ERROR: reason = "a string is not closed"; break;
    case XPATH_START_LITERAL_ERROR: reason = "a string is expected"; break;
    case XPATH_VARIABLE_REF_ERROR: reason = "a variable's name is expected"; break;
    case XPATH_UNDEF_VARIABLE_ERROR: reason = "variables are not known here"; break;
    case XPATH_INVALID_PREDICATE_ERROR: reason = "a predicate is not understood"; break;
    case XPATH_EXPR_ERROR: reason = "the expression is not understood"; break;
    case XPATH_UNCLOSED_ERROR: reason = "a bracket is not closed"; break;
    case XPATH_UNKNOWN_FUNC_ERROR: reason = "the function is not known"; break;
    case XPATH_INVALID_OPERAND: reason = "an operand has the wrong type"; break;
    case XPATH_INVALID_TYPE: reason = "a value has the wrong type"; break;
    case XPATH_INVALID_ARITY: reason = "a function has the wrong number of arguments"; break;
    case XPATH_UNDEF_PREFIX_ERROR: reason = "namespace prefixes are not known here"; break;
    case XPATH_INVALID_CHAR_ERROR: reason = "a character is not understood"; break;
    case XPATH_OP_LIMIT_EXCEEDED: reason = "the expression takes too many steps"; break;
    case XPATH_RECURSION_LIMIT_EXCEEDED: reason = "the expression nests too deeply"; break;
    case XPATH_MEMORY_ERROR: reason = "no memory"; break;
    default: break;
  }
  std::string text = std::string("XPath: ") + reason;
  if (withOffset && context.lastError.str1) text += " at offset " + std::to_string(context.lastError.int1);
  return text;
}

// The lines of a filter text that hold anything, trimmed.
std::vector<std::string> ExpressionLines(std::string_view text, bool trimAll) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      if (trimAll) {
        line.remove_prefix(first);
        line.remove_suffix(line.size() - 1 - line.find_last_not_of(" \t"));
      }
      lines.emplace_back(line);
    }
    start = end + 1;
  }
  return lines;
}

bool IsXPath(std::string_view selector) {
  return !selector.empty() && (selector.front() == '/' || selector.front() == '(');
}

// The XPath of a selector as written (CSS translated), or the problem.
std::optional<std::string> SelectorXPath(std::string_view selector, FilterProblem& problem) {
  if (IsXPath(selector)) return std::string(selector);
  std::string error;
  std::optional<std::string> xpath = CssToXPath(selector, &error);
  if (!xpath) problem = FilterProblem{std::string(selector), "CSS: " + error};
  return xpath;
}

// Compiles the XPath and evaluates it on a small page, which finds what the
// compiler lets through (an unknown function, a variable) and an expression
// whose value is no set of parts (a number, a text).
std::optional<FilterProblem> CheckXPath(const std::string& expression, std::string_view selector) {
  InitLibxmlOnce();
  static constexpr char kProbe[] =
      "<html><head><title>t</title></head><body><p class=\"c\">p</p></body></html>";
  DocPtr doc(htmlReadMemory(kProbe, static_cast<int>(sizeof kProbe - 1), nullptr, "UTF-8", kParseOptions));
  if (!doc) return FilterProblem{std::string(selector), "XPath: no memory to check the expression"};
  XPathContextPtr context = NewXPathContext(doc.get());
  if (!context) return FilterProblem{std::string(selector), "XPath: no memory to check the expression"};
  std::unique_ptr<xmlXPathCompExpr, CompExprFree> compiled(
      xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar*>(expression.c_str())));
  if (!compiled) return FilterProblem{std::string(selector), XPathErrorText(*context)};
  const QuietGenericErrors quiet;
  XPathObjectPtr value(xmlXPathCompiledEval(compiled.get(), context.get()));
  if (!value) return FilterProblem{std::string(selector), XPathErrorText(*context)};
  if (value->type != XPATH_NODESET) {
    return FilterProblem{std::string(selector), "XPath: the expression selects no parts of the page"};
  }
  return std::nullopt;
}

std::optional<FilterProblem> CheckOneSelector(std::string_view selector, std::string* xpathOut) {
  FilterProblem problem;
  std::optional<std::string> xpath = SelectorXPath(selector, problem);
  if (!xpath) return problem;
  if (std::optional<FilterProblem> bad = CheckXPath(*xpath, selector)) return bad;
  if (xpathOut) *xpathOut = std::move(*xpath);
  return std::nullopt;
}

std::unique_ptr<pcre2_code, CodeFree> CompilePattern(std::string_view pattern, FilterProblem& problem) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeFree> compiled(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr));
  if (!compiled) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(code, message, sizeof message) < 0) message[0] = 0;
    problem = FilterProblem{std::string(pattern),
                            "regular expression: " + std::string(reinterpret_cast<const char*>(message)) +
                                " at offset " + std::to_string(offset)};
  }
  return compiled;
}

// Whether a text is UTF-8, ASCII passed over eight bytes at a time: a
// character of more than one byte is all bytes above 127, so the text is
// UTF-8 when each run of such bytes is.
bool IsUtf8Text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      at += 8;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    const std::size_t start = at;
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) ++at;
    if (at > start && !IsUtf8(text.substr(start, at - start))) return false;
  }
  return true;
}

// Whether a text holds only characters that XML allows (no control
// character but tab, line feed and carriage return; no U+FFFE or U+FFFF).
// libxml2 reports any other in a script and goes on in ways no scan here
// follows. Eight bytes at a time, as for UTF-8.
bool HoldsOnlyXmlCharacters(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::size_t at = 0;
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      // No byte below 0x20 in the word (bytes above 127 count as none).
      if (((word - 0x20 * kOnes) & ~word & 0x80 * kOnes) == 0) {
        at += 8;
        continue;
      }
    }
    const char c = text[at];
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    ++at;
  }
  return text.find("\xEF\xBF\xBE") == std::string_view::npos &&
         text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// The length of a body to parse as UTF-8 when it is UTF-8 throughout but for
// a last character that the read's size cap cut short; nothing otherwise.
std::optional<std::size_t> Utf8Prefix(std::string_view body) {
  if (IsUtf8Text(body)) return body.size();
  std::size_t lead = body.size();
  while (lead > 0 && body.size() - lead < 3) {
    --lead;
    if ((static_cast<unsigned char>(body[lead]) & 0xC0) != 0x80) break;
  }
  const auto first = static_cast<unsigned char>(lead < body.size() ? body[lead] : 0);
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
  if (length > body.size() - lead && IsUtf8Text(body.substr(0, lead))) return lead;
  return std::nullopt;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t FindNoCase(std::string_view text, std::string_view lowerMark, std::size_t from) {
  while (from + lowerMark.size() <= text.size()) {
    const std::size_t at = text.find(lowerMark[0] == '<' ? '<' : lowerMark[0], from);
    if (at == std::string_view::npos || at + lowerMark.size() > text.size()) return std::string_view::npos;
    std::size_t k = 1;
    while (k < lowerMark.size() && LowerAscii(text[at + k]) == lowerMark[k]) ++k;
    if (k == lowerMark.size()) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool IsTagNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
         c == '_' || c == '.';
}

// The page without the content of its <script> and <style> elements, found
// as libxml2's parser finds them: a start tag is "<" and a letter, its
// attribute values may be quoted, the content runs to the first "</script"
// or "</style" in any case; comments, end tags, declarations and processing
// instructions are passed over. The page text drops that content and a CSS
// selector cannot look into it, but the parser reads it character by
// character: on a real page it is half the bytes. Where the page stops making
// sense to this reading (a tag or comment never closed) the rest is kept as
// it is, which only costs time.
std::string WithoutScriptContent(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t lt = html.find('<', at);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    const char next = html[lt + 1];
    // A byte beyond ASCII in markup may be a letter of a name to libxml2
    // (its encoding decides): from there on the page is read as it is.
    const auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (wide(next)) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const bool letter = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
    if (!letter) {
      if (next == '/') {
        // An end tag with a name runs to the next ">"; without one, only
        // its "</" is passed over.
        const char after = lt + 2 < html.size() ? html[lt + 2] : '\0';
        if (wide(after)) break;
        const bool named = (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') || after == '_' ||
                           after == ':' || after == '.';
        if (!named) {
          at = lt + 2;
          continue;
        }
        const std::size_t end = html.find('>', lt + 2);
        if (end == std::string_view::npos) break;
        at = end + 1;
      } else if (next == '!' && FindNoCase(html.substr(lt, 9), "<!doctype", 0) == 0) {
        // The document type, unless a quoted name in it might hold a ">".
        const std::size_t end = html.find('>', lt + 2);
        if (end == std::string_view::npos ||
            html.substr(lt, end - lt).find_first_of("\"'") != std::string_view::npos) {
          break;
        }
        at = end + 1;
      } else if (next == '!' || next == '?') {
        // Other declarations and instructions: the rest is read as it is.
        break;
      } else {
        at = lt + 1;
      }
      continue;
    }
    std::size_t cur = lt + 1;
    std::string name;
    while (cur < html.size() && IsTagNameChar(html[cur])) name += LowerAscii(html[cur++]);
    if (cur < html.size() && wide(html[cur])) break;
    // The attributes as libxml2 reads them: a name, and after "=" a value,
    // quoted or up to a blank or ">"; anything else in a tag ends the scan.
    const auto blank = [&](std::size_t i) {
      return html[i] == ' ' || html[i] == '\t' || html[i] == '\n' || html[i] == '\r';
    };
    const auto tagEnd = [&](std::size_t i) {
      return html[i] == '>' || (html[i] == '/' && i + 1 < html.size() && html[i + 1] == '>');
    };
    bool closed = false;
    bool unclosedValue = false;
    while (cur < html.size()) {
      while (cur < html.size() && blank(cur)) ++cur;
      if (cur >= html.size()) break;
      if (html[cur] == '>') {
        closed = true;
        break;
      }
      if (tagEnd(cur)) {
        ++cur;
        closed = true;
        break;
      }
      const char c = html[cur];
      if (wide(c)) {
        unclosedValue = true;  // read as it is from here
        break;
      }
      const bool nameStart =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c == '.';
      // Markup that is not a list of attributes (stray characters, a name
      // run into them) is read by libxml2 in ways of its own: from there
      // on the page is read as it is.
      if (!nameStart) {
        unclosedValue = true;
        break;
      }
      while (cur < html.size() && IsTagNameChar(html[cur])) ++cur;
      if (cur < html.size() && !blank(cur) && html[cur] != '=' && html[cur] != '>' && html[cur] != '/') {
        unclosedValue = true;
        break;
      }
      while (cur < html.size() && blank(cur)) ++cur;
      if (cur >= html.size() || html[cur] != '=') continue;
      ++cur;
      while (cur < html.size() && blank(cur)) ++cur;
      if (cur < html.size() && (html[cur] == '"' || html[cur] == '\'')) {
        const std::size_t end = html.find(html[cur], cur + 1);
        if (end == std::string_view::npos) {
          unclosedValue = true;
          break;
        }
        cur = end + 1;
      } else {
        while (cur < html.size() && !blank(cur) && html[cur] != '>') ++cur;
      }
    }
    if (unclosedValue) break;
    if (!closed) break;
    at = cur + 1;
    if ((name != "script" && name != "style") || html[cur - 1] == '/') continue;
    // Content that starts with "</" is read as end tags first, which may
    // close the element: it is left as it is.
    if (html.compare(at, 2, "</") == 0) continue;
    out.append(html.substr(copied, at - copied));
    const std::size_t close = FindNoCase(html, name == "script" ? "</script" : "</style", at);
    copied = close == std::string_view::npos ? html.size() : close;
    at = copied;
  }
  out.append(html.substr(copied));
  return out;
}

// A selector as written and as XPath.
struct Selector {
  std::string written;
  std::string xpath;
};

// The attributes a tree needs, when not all: CSS names each one it tests.
using AttributeNames = std::vector<std::string>;

// Builds the tree with only the attributes named: the page text reads none,
// and each attribute kept costs the tree a node and its text.
void StartWithNamedAttributes(void* context, const xmlChar* name, const xmlChar** attributes) {
  auto* parser = static_cast<htmlParserCtxtPtr>(context);
  const auto& wanted = *static_cast<const AttributeNames*>(parser->_private);
  // Selectors name a few attributes; an element's own are kept up to that
  // many, the rest of a very long list unread.
  std::array<const xmlChar*, 34> kept{};
  std::size_t count = 0;
  for (std::size_t i = 0; attributes && attributes[i] && count + 2 < kept.size(); i += 2) {
    const std::string_view attribute(reinterpret_cast<const char*>(attributes[i]));
    if (std::find(wanted.begin(), wanted.end(), attribute) == wanted.end()) continue;
    kept[count++] = attributes[i];
    kept[count++] = attributes[i + 1];
  }
  xmlSAX2StartElement(context, name, count > 0 ? kept.data() : nullptr);
}

// The page's tree, read as the page text reads it: a page that is UTF-8
// throughout (`utf8`, decided on the page as it came) as UTF-8, unless it
// names its charset. With `attributes`, only those are kept.
DocPtr ParsePage(std::string_view body, bool utf8, const AttributeNames* attributes) {
  InitLibxmlOnce();
  if (body.empty()) return nullptr;
  const int size = static_cast<int>(std::min<std::size_t>(body.size(), 0x7fffffff));
  htmlParserCtxtPtr parser = htmlCreateMemoryParserCtxt(body.data(), size);
  if (!parser) return nullptr;
  htmlCtxtUseOptions(parser, kParseOptions);
  if (utf8) xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);
  if (attributes) {
    parser->_private = const_cast<AttributeNames*>(attributes);
    parser->sax->startElement = StartWithNamedAttributes;
  }
  htmlParseDocument(parser);
  DocPtr doc(parser->myDoc);
  parser->myDoc = nullptr;
  htmlFreeParserCtxt(parser);
  return doc;
}

// The attributes an expression made from CSS tests ("@name"); nothing when
// it tests one by a name XPath cannot write ("@*").
std::optional<AttributeNames> TestedAttributes(const std::vector<Selector>& selectors, AttributeNames names) {
  for (const Selector& selector : selectors) {
    const std::string& xpath = selector.xpath;
    for (std::size_t at = xpath.find('@'); at != std::string::npos; at = xpath.find('@', at + 1)) {
      std::size_t end = at + 1;
      while (end < xpath.size() &&
             (std::isalnum(static_cast<unsigned char>(xpath[end])) || xpath[end] == '-' ||
              xpath[end] == '_' || xpath[end] == '.' || static_cast<unsigned char>(xpath[end]) >= 0x80)) {
        ++end;
      }
      if (end == at + 1) return std::nullopt;
      std::string name = xpath.substr(at + 1, end - at - 1);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace

struct CompiledFilters::State {
  std::vector<Selector> only;
  std::vector<Selector> ignore;
  std::vector<std::unique_ptr<pcre2_code, CodeFree>> patterns;
  std::vector<std::string> patternsWritten;
  std::unique_ptr<pcre2_match_context, MatchContextFree> matchContext;
  // Every selector is CSS, which cannot look into scripts and styles.
  bool cssOnly = true;
  // The attributes the tree keeps when the selectors are CSS; all without.
  std::optional<AttributeNames> attributes;
};

bool SiteFilters::Empty() const {
  return ExpressionLines(only, true).empty() && ExpressionLines(ignore, true).empty() &&
         ExpressionLines(ignoreLines, false).empty();
}

std::optional<FilterProblem> CheckSelector(std::string_view selector) {
  const std::vector<std::string> lines = ExpressionLines(selector, true);
  if (lines.empty()) return FilterProblem{std::string(selector), "the selector is empty"};
  for (const std::string& line : lines) {
    if (std::optional<FilterProblem> problem = CheckOneSelector(line, nullptr)) return problem;
  }
  return std::nullopt;
}

std::optional<FilterProblem> CheckLinePattern(std::string_view pattern) {
  FilterProblem problem;
  if (!CompilePattern(pattern, problem)) return problem;
  return std::nullopt;
}

CompiledFilters::CompiledFilters(std::shared_ptr<const State> state) : m_state(std::move(state)) {}
CompiledFilters::~CompiledFilters() = default;

std::optional<CompiledFilters> CompiledFilters::Compile(const SiteFilters& filters, FilterProblem* problem) {
  auto state = std::make_shared<State>();
  FilterProblem found;
  auto fail = [&]() -> std::optional<CompiledFilters> {
    if (problem) *problem = std::move(found);
    return std::nullopt;
  };
  for (auto [text, out] :
       {std::pair{&filters.only, &state->only}, std::pair{&filters.ignore, &state->ignore}}) {
    for (const std::string& line : ExpressionLines(*text, true)) {
      if (IsXPath(line)) state->cssOnly = false;
      std::string xpath;
      if (std::optional<FilterProblem> bad = CheckOneSelector(line, &xpath)) {
        found = std::move(*bad);
        return fail();
      }
      out->push_back(Selector{line, std::move(xpath)});
    }
  }
  for (const std::string& line : ExpressionLines(filters.ignoreLines, false)) {
    auto compiled = CompilePattern(line, found);
    if (!compiled) return fail();
    state->patterns.push_back(std::move(compiled));
    state->patternsWritten.push_back(line);
  }
  if (state->cssOnly) {
    state->attributes = TestedAttributes(state->only, {});
    if (state->attributes) state->attributes = TestedAttributes(state->ignore, std::move(*state->attributes));
  }
  if (!state->patterns.empty()) {
    state->matchContext.reset(pcre2_match_context_create(nullptr));
    if (!state->matchContext) {
      found = FilterProblem{filters.ignoreLines, "regular expression: no memory"};
      return fail();
    }
    pcre2_set_match_limit(state->matchContext.get(), kMatchLimit);
    pcre2_set_depth_limit(state->matchContext.get(), kDepthLimit);
  }
  return CompiledFilters(std::move(state));
}

namespace {

// The nodes an expression selects on the page, in document order; nothing
// when it cannot be evaluated on this page (its step limit, no memory).
XPathObjectPtr Select(xmlDoc* doc, const std::string& xpath, std::string& why) {
  XPathContextPtr context = NewXPathContext(doc);
  if (!context) return nullptr;
  const QuietGenericErrors quiet;
  XPathObjectPtr value(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()));
  if (!value || value->type != XPATH_NODESET) {
    why = XPathErrorText(*context, false) + " on this page";
    return nullptr;
  }
  return value;
}

// The first expression a page made unusable is the one to tell of.
void SetAside(std::optional<FilterProblem>& setAside, const std::string& expression, std::string why) {
  if (!setAside) setAside = FilterProblem{expression, std::move(why)};
}

// The parts one or more selectors select, in the page's order, outermost
// only: a part inside another adds nothing.
std::vector<xmlNode*> OutermostParts(xmlDoc* doc, const std::vector<Selector>& selectors,
                                     std::optional<FilterProblem>& setAside) {
  std::unique_ptr<xmlNodeSet, decltype(&xmlXPathFreeNodeSet)> all(xmlXPathNodeSetCreate(nullptr),
                                                                  &xmlXPathFreeNodeSet);
  if (!all) return {};
  for (const Selector& selector : selectors) {
    std::string why;
    XPathObjectPtr value = Select(doc, selector.xpath, why);
    if (!value) SetAside(setAside, selector.written, std::move(why));
    if (value && value->nodesetval) all.reset(xmlXPathNodeSetMerge(all.release(), value->nodesetval));
    if (!all) return {};
  }
  xmlXPathNodeSetSort(all.get());
  // Ancestors are looked up in a sorted copy, which keeps a selection of
  // thousands of parts cheap.
  std::vector<xmlNode*> sorted(all->nodeTab, all->nodeTab + all->nodeNr);
  std::sort(sorted.begin(), sorted.end());
  std::vector<xmlNode*> outer;
  for (int i = 0; i < all->nodeNr; ++i) {
    xmlNode* node = all->nodeTab[i];
    if (node->type == XML_NAMESPACE_DECL) continue;
    bool inside = false;
    for (const xmlNode* up = node->parent; up && !inside; up = up->parent) {
      inside = std::binary_search(sorted.begin(), sorted.end(), up);
    }
    if (!inside) outer.push_back(node);
  }
  return outer;
}

void RemovePart(xmlNode* node) {
  if (node->type == XML_ATTRIBUTE_NODE) {
    xmlRemoveProp(reinterpret_cast<xmlAttr*>(node));
  } else {
    xmlUnlinkNode(node);
    xmlFreeNode(node);
  }
}

void AppendEscaped(std::string& out, const xmlChar* text) {
  if (!text) return;
  for (const char* c = reinterpret_cast<const char*>(text); *c; ++c) {
    switch (*c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += *c;
    }
  }
}

// Takes the attributes off an element and everything in it. The page text
// reads none, and what a broken page makes of an attribute (an element
// named "a:::") may not read back as it was written.
void DropAttributes(xmlNode* top) {
  xmlNode* node = top;
  while (node) {
    if (node->type == XML_ELEMENT_NODE && node->properties) {
      xmlFreePropList(node->properties);
      node->properties = nullptr;
    }
    if (node->children && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node != top && !node->next) node = node->parent;
    node = node == top ? nullptr : node->next;
  }
}

// One part as HTML: an element with its content, the value of an attribute
// or a text as text.
void AppendPart(std::string& out, xmlDoc* doc, xmlNode* node) {
  out += "<div>";
  if (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE ||
      node->type == XML_HTML_DOCUMENT_NODE) {
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer) {
      xmlOutputBuffer* output = xmlOutputBufferCreateBuffer(buffer, nullptr);
      if (output) {
        xmlNode* from = node->type == XML_ELEMENT_NODE ? node : xmlDocGetRootElement(doc);
        if (from) {
          DropAttributes(from);
          htmlNodeDumpFormatOutput(output, doc, from, "UTF-8", 0);
        }
        xmlOutputBufferClose(output);
        out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
      }
      xmlBufferFree(buffer);
    }
  } else {
    xmlChar* text = xmlNodeGetContent(node);
    AppendEscaped(out, text);
    xmlFree(text);
  }
  out += "</div>";
}

// Takes away the lines that some pattern matches and the empty lines that
// this leaves in a row; the count of lines taken. A pattern that reaches its
// match limit matches no line, and is set aside for the rest of the text.
int DropLines(std::string& text, const std::vector<std::unique_ptr<pcre2_code, CodeFree>>& patterns,
              const std::vector<std::string>& written, pcre2_match_context* context,
              std::optional<FilterProblem>& setAside) {
  std::vector<bool> off(patterns.size(), false);
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
  if (!data) return 0;
  std::string kept;
  kept.reserve(text.size());
  int dropped = 0;
  bool lastEmpty = true;  // no empty line at the start
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    bool match = false;
    for (std::size_t i = 0; i < patterns.size() && !match; ++i) {
      if (off[i]) continue;
      const int rc = pcre2_match(patterns[i].get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                                 0, data.get(), context);
      if (rc >= 0) {
        match = true;
      } else if (rc != PCRE2_ERROR_NOMATCH) {
        off[i] = true;
        PCRE2_UCHAR message[256];
        if (pcre2_get_error_message(rc, message, sizeof message) < 0) message[0] = 0;
        SetAside(
            setAside, written[i],
            "regular expression: " + std::string(reinterpret_cast<const char*>(message)) + " on this page");
      }
    }
    if (match) {
      ++dropped;
    } else if (!line.empty() || !lastEmpty) {
      kept.append(line);
      kept += '\n';
      lastEmpty = line.empty();
    }
    start = end + 1;
  }
  while (!kept.empty() && kept.back() == '\n') kept.pop_back();
  if (dropped > 0) text = std::move(kept);
  return dropped;
}

bool IsDocument(const xmlNode* node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Nodes looked up by address.
class NodeSet {
 public:
  explicit NodeSet(std::vector<xmlNode*> nodes) : m_nodes(std::move(nodes)) {
    std::sort(m_nodes.begin(), m_nodes.end());
  }
  bool Holds(const xmlNode* node) const {
    return std::binary_search(m_nodes.begin(), m_nodes.end(), const_cast<xmlNode*>(node));
  }
  bool HoldsAncestorOf(const xmlNode* node) const {
    for (const xmlNode* up = node->parent; up; up = up->parent) {
      if (Holds(up)) return true;
    }
    return false;
  }

 private:
  std::vector<xmlNode*> m_nodes;
};

// Every node that holds one of the parts, the document included.
std::vector<xmlNode*> Holders(const std::vector<xmlNode*>& parts) {
  std::vector<xmlNode*> holders;
  for (const xmlNode* part : parts) {
    for (xmlNode* up = part->parent; up; up = up->parent) holders.push_back(up);
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holders;
}

// Empties every element that neither holds nor lies in a part, keeping the
// element itself with its attributes. Whether a CSS selector matches an
// element depends on the element, its ancestors and their siblings, never on
// what a sibling holds; so inside the parts and on their way up every
// selector matches as before, and Ignore's selectors have the watched parts
// and not the whole page to search.
void PruneAround(xmlNode* document, const std::vector<xmlNode*>& parts) {
  const NodeSet watched(parts);
  const NodeSet holders(Holders(parts));
  std::vector<xmlNode*> open{document};
  while (!open.empty()) {
    xmlNode* holder = open.back();
    open.pop_back();
    for (xmlNode* child = holder->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || watched.Holds(child)) continue;
      if (holders.Holds(child)) {
        open.push_back(child);
      } else if (child->children) {
        xmlFreeNodeList(child->children);
        child->children = nullptr;
        child->last = nullptr;
      }
    }
  }
}

}  // namespace

CompiledFilters::Result CompiledFilters::Apply(std::string_view body) const {
  Result result;
  const State& state = *m_state;
  if ((state.only.empty() && state.ignore.empty()) || !LooksLikeHtml(body)) {
    result.text = PageText(body);
  } else {
    const AttributeNames* attributes = state.attributes ? &*state.attributes : nullptr;
    // The encoding is decided on the page as it came, before its scripts
    // are taken out.
    const std::optional<std::size_t> utf8 = Utf8Prefix(body);
    const std::string_view page = body.substr(0, utf8.value_or(body.size()));
    // libxml2 reads a page that is not UTF-8 in an encoding it may change
    // halfway, and goes on in its own ways after a character XML does not
    // allow (a NUL ends many of its steps); no scan here follows either, so
    // such a page is read whole.
    const bool strip = state.cssOnly && utf8 && HoldsOnlyXmlCharacters(page);
    DocPtr doc = strip ? ParsePage(WithoutScriptContent(page), utf8.has_value(), attributes)
                       : ParsePage(page, utf8.has_value(), state.cssOnly ? attributes : nullptr);
    std::string left;
    if (doc && state.only.empty()) {
      const std::vector<xmlNode*> removed = OutermostParts(doc.get(), state.ignore, result.setAside);
      result.partsLeftOut = static_cast<int>(removed.size());
      if (std::none_of(removed.begin(), removed.end(), IsDocument)) {
        for (xmlNode* node : removed) RemovePart(node);
        // The whole page less its ignored parts; without its attributes it
        // names no charset, and what is written is ASCII.
        if (xmlNode* root = xmlDocGetRootElement(doc.get())) DropAttributes(root);
        xmlChar* dump = nullptr;
        int dumpSize = 0;
        htmlDocDumpMemoryFormat(doc.get(), &dump, &dumpSize, 0);
        if (dump) left.assign(reinterpret_cast<const char*>(dump), static_cast<std::size_t>(dumpSize));
        xmlFree(dump);
      }
    } else if (doc) {
      // Both selections are made on the page as it came; Ignore then takes
      // its parts out of the watched ones.
      const std::vector<xmlNode*> watched = OutermostParts(doc.get(), state.only, result.setAside);
      result.partsWatched = static_cast<int>(watched.size());
      std::vector<xmlNode*> kept = watched;
      if (!state.ignore.empty() && !watched.empty()) {
        if (state.cssOnly) PruneAround(reinterpret_cast<xmlNode*>(doc.get()), watched);
        const NodeSet parts(watched);
        const NodeSet holders(Holders(watched));
        std::vector<xmlNode*> removed;
        for (xmlNode* node : OutermostParts(doc.get(), state.ignore, result.setAside)) {
          // Only what takes from the watched text counts: a part, what holds
          // one, or what lies inside one.
          if (parts.Holds(node) || holders.Holds(node) || parts.HoldsAncestorOf(node))
            removed.push_back(node);
        }
        const NodeSet gone(removed);
        kept.clear();
        for (xmlNode* part : watched) {
          if (!gone.Holds(part) && !gone.HoldsAncestorOf(part)) kept.push_back(part);
        }
        result.partsLeftOut = static_cast<int>(removed.size());
        for (xmlNode* node : removed) {
          if (parts.HoldsAncestorOf(node)) RemovePart(node);
        }
      }
      for (xmlNode* node : kept) AppendPart(left, doc.get(), node);
    }
    result.text = left.empty() ? std::string() : PageText(left);
  }
  if (!state.patterns.empty())
    result.linesLeftOut = DropLines(result.text, state.patterns, state.patternsWritten,
                                    state.matchContext.get(), result.setAside);
  return result;
}

}  // namespace rs
