#include "pagetext/page_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "pagetext/page_encoding.h"

namespace rs {
namespace {

constexpr std::size_t kSniffBytes = 4096;
// The body is turned into UTF-8 and parsed this much at a time, so that
// neither the UTF-8 nor the parser's input ever holds more than a piece of
// a large page.
constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;
// Up to this size a page is parsed from memory, its UTF-8 held whole.
constexpr std::size_t kWholeParseBytes = std::size_t{1024} * 1024;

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

// Elements whose start and end break the line. Table cells are not among
// them: a row is one line.
constexpr std::array<std::string_view, 43> kBlockElements = {
    "address", "article", "aside", "blockquote", "body", "caption",  "center",     "dd",     "details",
    "dialog",  "dir",     "div",   "dl",         "dt",   "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",    "h3",         "h4",   "h5",       "h6",         "header", "hr",
    "html",    "legend",  "li",    "main",       "menu", "nav",      "ol",         "p",      "pre",
    "section", "summary", "table", "title",      "tr",   "ul",       "option"};

bool IsBlockElement(std::string_view name) {
  return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
}

// Elements whose content is not text to read.
bool IsDropped(std::string_view name) {
  return name == "script" || name == "style" || name == "template";
}

bool IsList(std::string_view name) {
  return name == "ol" || name == "ul" || name == "menu" || name == "dir";
}

// Builds the text line by line, folding blanks as it goes.
class TextBuilder {
 public:
  // Inside <pre> every space and tab stays, and a line end in the text
  // ends the line: LF, CR LF or a CR alone, as HTML reads them (the parser
  // passes the CR on, and may split the pair between two pieces of text).
  void AddText(std::string_view text, bool preformatted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // U+00A0, the no-break space, is a blank too.
      const bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
      if (preformatted) {
        // As HTML reads it, a line end just after <pre> is no line.
        const bool first = m_preStart;
        m_preStart = false;
        if (c == '\n' || c == '\r') {
          if (!(first && c == '\n') && (c == '\r' || !m_afterCr)) HardBreak();
          m_afterCr = c == '\r';
          continue;
        }
        m_afterCr = false;
        if (nbsp) ++i;
        AppendRaw(IsBlank(c) && c != '\t' ? ' ' : c);
        continue;
      }
      m_afterCr = false;
      if (IsBlank(c) || nbsp) {
        if (nbsp) ++i;
        m_pendingSpace = !m_line.empty();
        continue;
      }
      // The rest of the word at once.
      std::size_t end = i + 1;
      while (end < text.size() && !IsBlank(text[end]) && text[end] != '\xC2') ++end;
      AppendWord(text.substr(i, end - i));
      i = end - 1;
    }
  }
  // A word put in by the element itself ("1." of a list item): a blank
  // follows it.
  void AddMark(std::string_view mark) {
    for (const char c : mark) AppendRaw(c);
    m_pendingSpace = true;
  }
  // The start of a table cell after another one: the line goes on with
  // " | " when something stands on it.
  void CellBoundary() {
    if (!m_line.empty()) m_pendingSeparator = true;
  }
  // A block boundary: ends the line if it holds anything.
  void SoftBreak() {
    if (!m_line.empty()) EndLine();
  }
  // <br>: ends the line, an empty one too.
  void HardBreak() { EndLine(); }
  void PreStarts() { m_preStart = true; }

  std::size_t Size() const { return m_out.size() + m_line.size(); }

  std::string Finish() {
    SoftBreak();
    while (!m_out.empty() && m_out.back() == '\n') m_out.pop_back();
    return std::move(m_out);
  }

 private:
  void AppendRaw(char c) { AppendWord(std::string_view(&c, 1)); }
  void AppendWord(std::string_view word) {
    if (m_pendingSeparator) {
      m_line += " | ";
    } else if (m_pendingSpace) {
      m_line += ' ';
    }
    m_pendingSeparator = false;
    m_pendingSpace = false;
    m_line += word;
  }

  void EndLine() {
    m_pendingSpace = false;
    m_pendingSeparator = false;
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
  bool m_pendingSeparator = false;
  bool m_afterCr = false;
  bool m_preStart = false;
  int m_emptyLines = 0;
};

void InitParserOnce() {
  // libxml2 sets up its globals here; done once before any thread parses.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// An open list: ordered ones count their items.
struct OpenList {
  bool ordered = false;
  long next = 1;
};

// What the parser's events build: no tree is made, which costs a fraction
// of building one and keeps any nesting flat.
struct SaxState {
  TextBuilder out;
  htmlParserCtxtPtr parser = nullptr;
  int dropDepth = 0;  // inside <script>, <style> or <template>
  int preDepth = 0;   // inside <pre>
  std::vector<OpenList> lists;
  std::vector<int> cellsInRow;  // per open table
};

std::string_view Name(const xmlChar* name) {
  return name ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view();
}

// The value of an attribute of a start tag; nothing when it is absent.
std::optional<std::string_view> Attribute(const xmlChar** attributes, std::string_view name) {
  for (const xmlChar** at = attributes; at && at[0]; at += 2) {
    if (Name(at[0]) == name) return Name(at[1]);
  }
  return std::nullopt;
}

// A list's number as an attribute gives it; a number no list counts to is
// none.
std::optional<long> Number(std::optional<std::string_view> text) {
  constexpr long kLargest = 1'000'000'000;
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  while (!digits.empty() && IsBlank(digits.front())) digits.remove_prefix(1);
  long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end == digits.data() || value > kLargest || value < -kLargest)
    return std::nullopt;
  return value;
}

// Parsing stops once the text passes the limit: the rest would be cut.
void StopWhenFull(SaxState& state) {
  if (state.out.Size() > kPageTextLimit && state.parser) xmlStopParser(state.parser);
}

void OnStart(void* context, const xmlChar* tag, const xmlChar** attributes) {
  auto& state = *static_cast<SaxState*>(context);
  const std::string_view name = Name(tag);
  if (IsDropped(name)) ++state.dropDepth;
  if (state.dropDepth > 0) return;
  if (name == "br") {
    state.out.HardBreak();
  } else if (IsBlockElement(name)) {
    state.out.SoftBreak();
  }
  if (name == "pre") {
    ++state.preDepth;
    state.out.PreStarts();
  } else if (IsList(name)) {
    const bool ordered = name == "ol";
    state.lists.push_back({ordered, ordered ? Number(Attribute(attributes, "start")).value_or(1) : 1});
  } else if (name == "li") {
    if (!state.lists.empty() && state.lists.back().ordered) {
      OpenList& list = state.lists.back();
      list.next = Number(Attribute(attributes, "value")).value_or(list.next);
      state.out.AddMark(std::to_string(list.next) + ".");
      ++list.next;
    }
  } else if (name == "table") {
    state.cellsInRow.push_back(0);
  } else if (name == "tr") {
    if (!state.cellsInRow.empty()) state.cellsInRow.back() = 0;
  } else if (name == "td" || name == "th") {
    if (state.cellsInRow.empty()) state.cellsInRow.push_back(0);
    if (state.cellsInRow.back()++ == 0) {
      state.out.SoftBreak();
    } else {
      state.out.CellBoundary();
    }
  } else if (name == "img") {
    const std::optional<std::string_view> alt = Attribute(attributes, "alt");
    if (alt && alt->find_first_not_of(" \t\r\n\f") != std::string_view::npos) {
      // As the picture would stand: the blanks around it are the text's.
      state.out.AddText("[", false);
      state.out.AddText(*alt, false);
      state.out.AddText("]", false);
    }
  }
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
  if (IsList(name) && !state.lists.empty()) state.lists.pop_back();
  if (name == "table" && !state.cellsInRow.empty()) state.cellsInRow.pop_back();
  if (IsBlockElement(name)) state.out.SoftBreak();
  StopWhenFull(state);
}

void OnText(void* context, const xmlChar* text, int length) {
  auto& state = *static_cast<SaxState*>(context);
  if (state.dropDepth > 0 || length <= 0) return;
  state.out.AddText(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)),
                    state.preDepth > 0);
  StopWhenFull(state);
}

void FreeParser(htmlParserCtxtPtr parser) {
  // Without the tree events no document is made, but be sure.
  if (parser->myDoc) xmlFreeDoc(parser->myDoc);
  parser->myDoc = nullptr;
  htmlFreeParserCtxt(parser);
}

// Hands the body, turned into UTF-8, to `take` piece by piece; stops early
// when `take` answers false.
template <typename Take>
void DecodeInPieces(std::string_view body, const PageEncoding& encoding, Take take) {
  body.remove_prefix(std::min(encoding.skip, body.size()));
  Utf8Decoder decoder(encoding.name);
  std::string piece;
  for (std::size_t at = 0; at < body.size(); at += kPieceBytes) {
    const std::string_view bytes = body.substr(at, kPieceBytes);
    piece.clear();
    decoder.Decode(bytes, at + bytes.size() == body.size(), piece);
    // U+0000 is no character of a page; as the first bytes of the parser's
    // input it would also make libxml2 take the page for UCS-4.
    std::replace(piece.begin(), piece.end(), '\0', ' ');
    if (!take(piece)) return;
  }
}

// The text of a body that is not HTML: its lines as they are, with their
// ends made "\n".
std::string PlainText(std::string_view body, const PageEncoding& encoding) {
  std::string text;
  text.reserve(std::min(body.size(), kPageTextLimit + 1));
  bool afterCr = false;
  DecodeInPieces(body, encoding, [&](std::string_view piece) {
    for (const char c : piece) {
      if (c == '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      text += afterCr ? '\n' : c;
    }
    return text.size() <= kPageTextLimit;
  });
  return text;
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

std::string HtmlToText(std::string_view html, std::string_view charset) {
  if (html.empty()) return {};
  InitParserOnce();
  htmlSAXHandler events{};
  events.startElement = OnStart;
  events.endElement = OnEnd;
  events.characters = OnText;
  events.ignorableWhitespace = OnText;
  events.cdataBlock = OnText;
  SaxState state;
  const PageEncoding encoding = DecidePageEncoding(html, charset);
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_IGNORE_ENC;
  // The parser reads UTF-8 only: the encoding is decided here, before it,
  // as browsers decide it, and a charset the page names later is not its
  // business. A page of a few pieces is parsed from memory, which costs
  // libxml2 a fraction of its push mode; a larger one is pushed a piece at
  // a time, so that its UTF-8 is never held whole.
  if (html.size() <= kWholeParseBytes) {
    std::string utf8;
    DecodeInPieces(html, encoding, [&utf8](std::string_view piece) {
      utf8.append(piece);
      return true;
    });
    if (utf8.empty()) return {};
    htmlParserCtxtPtr parser = htmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size()));
    if (!parser) return {};
    *parser->sax = events;
    parser->userData = &state;
    state.parser = parser;
    htmlCtxtUseOptions(parser, options);
    xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(parser);
    FreeParser(parser);
    return state.out.Finish();
  }
  htmlParserCtxtPtr parser =
      htmlCreatePushParserCtxt(&events, &state, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!parser) return {};
  state.parser = parser;
  htmlCtxtUseOptions(parser, options);
  DecodeInPieces(html, encoding, [&](std::string_view piece) {
    // The parser takes an int size; a piece is far smaller than that.
    htmlParseChunk(parser, piece.data(), static_cast<int>(piece.size()), 0);
    return parser->instate != XML_PARSER_EOF;
  });
  if (parser->instate != XML_PARSER_EOF) htmlParseChunk(parser, nullptr, 0, 1);
  FreeParser(parser);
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

std::string PageText(std::string_view body, std::string_view contentType) {
  const std::string charset = CharsetOfContentType(contentType);
  std::string text =
      LooksLikeHtml(body) ? HtmlToText(body, charset) : PlainText(body, DecidePageEncoding(body, charset));
  if (text.size() > kPageTextLimit) text.resize(CutText(text, kPageTextLimit).size());
  return text;
}

}  // namespace rs
