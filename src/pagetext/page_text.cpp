#include "pagetext/page_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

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
  // Inside <pre> a line end in the text ends the line.
  void AddText(std::string_view text, bool preformatted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (preformatted && c == '\n') {
        HardBreak();
        continue;
      }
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
  int m_emptyLines = 0;
};

std::string_view NameOf(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

void InitParserOnce() {
  // libxml2 sets up its globals here; done once before any thread parses.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Walks the tree without recursion: tag soup may nest without end.
void CollectText(const xmlNode* root, TextBuilder& out) {
  const xmlNode* node = root;
  int preDepth = 0;  // how many <pre> the walk is inside
  while (node) {
    bool descend = false;
    if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name = NameOf(node);
      if (name == "br") {
        out.HardBreak();
      } else if (!IsDropped(name)) {
        if (IsBlockElement(name)) out.SoftBreak();
        descend = node->children != nullptr;
        if (descend && name == "pre") ++preDepth;
      }
    } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out.AddText(reinterpret_cast<const char*>(node->content), preDepth > 0);
    }
    if (descend) {
      node = node->children;
      continue;
    }
    // Up until there is a next sibling, closing each block on the way.
    while (node && node != root && !node->next) {
      node = node->parent;
      if (!node || node->type != XML_ELEMENT_NODE) continue;
      const std::string_view name = NameOf(node);
      if (name == "pre") --preDepth;
      if (IsBlockElement(name)) out.SoftBreak();
    }
    if (!node || node == root) break;
    node = node->next;
  }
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
  // The parser takes an int size; a page is far smaller than that.
  const int size = static_cast<int>(std::min<std::size_t>(html.size(), 0x7fffffff));
  htmlDocPtr doc =
      htmlReadMemory(html.data(), size, nullptr, nullptr,
                     HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (!doc) return {};
  TextBuilder out;
  for (const xmlNode* top = doc->children; top; top = top->next) {
    if (top->type == XML_ELEMENT_NODE) CollectText(top, out);
  }
  xmlFreeDoc(doc);
  return out.Finish();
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
