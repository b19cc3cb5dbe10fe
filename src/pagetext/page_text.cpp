#include "pagetext/page_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

namespace rs {
namespace {

constexpr std::size_t kSniffBytes = 4096;

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view mark) {
  for (std::size_t at = 0; at + mark.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text.substr(at), mark)) return true;
  }
  return false;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Elements whose start and end break the line.
constexpr std::array<std::string_view, 45> kBlockElements = {
    "address", "article", "aside", "blockquote", "body", "caption",  "center",     "dd",     "details",
    "dialog",  "dir",     "div",   "dl",         "dt",   "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",    "h3",         "h4",   "h5",       "h6",         "header", "hr",
    "html",    "legend",  "li",    "main",       "menu", "nav",      "ol",         "p",      "pre",
    "section", "summary", "table", "title",      "tr",   "ul",       "option",     "td",     "th"};

bool IsBlockElement(std::string_view name) {
  return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
}

// Elements whose content is not text to read.
bool IsDropped(std::string_view name) {
  return name == "script" || name == "style" || name == "template";
}

// Builds the text line by line, folding blanks as it goes.
class TextBuilder {
 public:
  // Inside <pre> a line end in the text ends the line: LF, CR LF or a CR
  // alone, as HTML reads them (the parser passes the CR on, and may split
  // the pair between two pieces of text).
  void AddText(std::string_view text, bool preformatted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (preformatted && (c == '\n' || c == '\r')) {
        if (c == '\r' || !m_afterCr) HardBreak();
        m_afterCr = c == '\r';
        continue;
      }
      m_afterCr = false;
      // U+00A0, the no-break space, is a blank too.
      const bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
      if (IsBlank(c) || nbsp) {
        if (nbsp) ++i;
        m_pendingSpace = !m_line.empty();
        continue;
      }
      if (m_pendingSpace) m_line += ' ';
      m_pendingSpace = false;
      m_line += c;
    }
  }
  // A block boundary: ends the line if it holds anything.
  void SoftBreak() {
    if (!m_line.empty()) EndLine();
  }
  // <br>: ends the line, an empty one too.
  void HardBreak() { EndLine(); }

  std::string Finish() {
    SoftBreak();
    while (!m_out.empty() && m_out.back() == '\n') m_out.pop_back();
    return std::move(m_out);
  }

 private:
  void EndLine() {
    m_pendingSpace = false;
    if (m_line.empty()) {
      // At most one empty line in a row, and none at the start.
      if (m_out.empty() || m_emptyLines > 0) return;
      ++m_emptyLines;
    } else {
      m_emptyLines = 0;
    }
    m_out += m_line;
    m_out += '\n';
    m_line.clear();
  }

  std::string m_out;
  std::string m_line;
  bool m_pendingSpace = false;
  bool m_afterCr = false;
  int m_emptyLines = 0;
};

void InitParserOnce() {
  // libxml2 sets up its globals here; done once before any thread parses.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// What the parser's events build: no tree is made, which costs a fraction
// of building one and keeps any nesting flat.
struct SaxState {
  TextBuilder out;
  int dropDepth = 0;  // inside <script>, <style> or <template>
  int preDepth = 0;   // inside <pre>
};

// The length of `body` to parse as UTF-8 when it is UTF-8 throughout, but
// for a last character that the size cap of the read cut short (those bytes
// are left out); nothing when some byte is not UTF-8.
std::optional<std::size_t> Utf8Length(std::string_view body) {
  std::size_t at = 0;
  while (at < body.size()) {
    const auto lead = static_cast<unsigned char>(body[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if (at + k == body.size()) return at;
      if ((static_cast<unsigned char>(body[at + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    at += length;
  }
  return at;
}

std::string_view Name(const xmlChar* name) {
  return name ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view();
}

void OnStart(void* context, const xmlChar* tag, const xmlChar** /*attributes*/) {
  auto& state = *static_cast<SaxState*>(context);
  const std::string_view name = Name(tag);
  if (IsDropped(name)) ++state.dropDepth;
  if (state.dropDepth > 0) return;
  if (name == "br") {
    state.out.HardBreak();
  } else if (IsBlockElement(name)) {
    state.out.SoftBreak();
  }
  if (name == "pre") ++state.preDepth;
}

void OnEnd(void* context, const xmlChar* tag) {
  auto& state = *static_cast<SaxState*>(context);
  const std::string_view name = Name(tag);
  if (IsDropped(name)) {
    if (state.dropDepth > 0) --state.dropDepth;
    return;
  }
  if (state.dropDepth > 0) return;
  if (name == "pre" && state.preDepth > 0) --state.preDepth;
  if (IsBlockElement(name)) state.out.SoftBreak();
}

void OnText(void* context, const xmlChar* text, int length) {
  auto& state = *static_cast<SaxState*>(context);
  if (state.dropDepth > 0 || length <= 0) return;
  state.out.AddText(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)),
                    state.preDepth > 0);
}

}  // namespace

bool LooksLikeHtml(std::string_view body) {
  std::string_view head = body.substr(0, kSniffBytes);
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  const std::size_t first = head.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return false;
  head.remove_prefix(first);
  if (head[0] == '<' && !StartsWithNoCase(head, "<?xml")) return true;
  return ContainsNoCase(head, "<!doctype html") || ContainsNoCase(head, "<html") ||
         ContainsNoCase(head, "<body") || ContainsNoCase(head, "<head");
}

std::string HtmlToText(std::string_view html) {
  if (html.empty()) return {};
  InitParserOnce();
  // Unless the page names its encoding, the parser reads each byte above
  // 127 as Latin-1, which garbles every UTF-8 page whose charset came only
  // in the answer's header. A page that is UTF-8 throughout is read as
  // UTF-8; a charset named in the page still takes over where it is named.
  const std::optional<std::size_t> utf8 = Utf8Length(html);
  if (utf8) html = html.substr(0, *utf8);
  if (html.empty()) return {};
  // The parser takes an int size; a page is far smaller than that.
  const int size = static_cast<int>(std::min<std::size_t>(html.size(), 0x7fffffff));
  htmlParserCtxtPtr parser = htmlCreateMemoryParserCtxt(html.data(), size);
  if (!parser) return {};
  SaxState state;
  htmlSAXHandler events{};
  events.startElement = OnStart;
  events.endElement = OnEnd;
  events.characters = OnText;
  events.ignorableWhitespace = OnText;
  events.cdataBlock = OnText;
  *parser->sax = events;
  parser->userData = &state;
  htmlCtxtUseOptions(parser,
                     HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (utf8) xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);
  htmlParseDocument(parser);
  // Without the tree events no document is made, but be sure.
  if (parser->myDoc) xmlFreeDoc(parser->myDoc);
  parser->myDoc = nullptr;
  htmlFreeParserCtxt(parser);
  return state.out.Finish();
}

std::string_view CutText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::size_t lineEnd = text.rfind('\n', limit == 0 ? 0 : limit - 1);
  if (lineEnd != std::string_view::npos && lineEnd > 0) return text.substr(0, lineEnd + 1);
  // One long line: cut before a UTF-8 continuation byte never.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string PageText(std::string_view body) {
  std::string text;
  if (LooksLikeHtml(body)) {
    text = HtmlToText(body);
  } else {
    text.reserve(std::min(body.size(), kPageTextLimit));
    for (std::size_t i = 0; i < body.size() && text.size() <= kPageTextLimit; ++i) {
      if (body[i] == '\r') {
        text += '\n';
        if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      } else {
        text += body[i];
      }
    }
  }
  if (text.size() > kPageTextLimit) text.resize(CutText(text, kPageTextLimit).size());
  return text;
}

}  // namespace rs
