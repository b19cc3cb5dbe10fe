/*
 * Rewrites an advert's HTML so that only a short list of elements and attributes remains.
 * AdvertMarkup scans the text once from left to right, copying text and writing each accepted tag
 * anew from the table and KeptAttributes instead of copying its source. A stack of open elements
 * keeps the output balanced: closing tags without a partner vanish, and whatever is still open at
 * the end is closed. Tags that are not in the table disappear while their text stays, except for
 * the few elements dropped together with their content.
 */
#include "promo/advert_markup.h"

#include <algorithm>
#include <array>
#include <vector>

namespace rs {
namespace {

// One row of the table of accepted elements. Void elements have no closing tag and never enter the
// stack of open elements. Unused attribute slots are empty strings.
struct AllowedElement {
  std::string_view name;
  bool isVoid;
  // The attributes kept, in lower case.
  std::array<std::string_view, 3> attributes;
};

constexpr AllowedElement kAllowed[] = {
    {"b", false, {}},        {"i", false, {}},       {"u", false, {}},
    {"em", false, {}},       {"strong", false, {}},  {"br", true, {}},
    {"p", false, {"align"}}, {"a", false, {"href"}}, {"font", false, {"face", "size", "color"}},
    {"span", false, {}},     {"img", true, {"src"}},
};

// Elements whose content is no text of the advert.
constexpr std::string_view kDroppedWithContent[] = {"script", "style", "title", "head"};

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsNameChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Changes ASCII letters only, so the length stays the same and the locale has no say.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The pointer leads into the static table, one per element, so the stack of open elements can
// compare by address.
const AllowedElement* FindAllowed(std::string_view name) {
  for (const AllowedElement& element : kAllowed) {
    if (element.name == name) return &element;
  }
  return nullptr;
}

// The end of the tag that starts at `from` (just past its name): the
// position of its ">" outside quotes, or the text's end.
size_t TagEnd(std::string_view html, size_t from) {
  // The quote character now open, or 0. In <a href="x>y"> the first ">" is inside quotes and does
  // not end the tag.
  char quote = 0;
  for (size_t at = from; at < html.size(); ++at) {
    const char c = html[at];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at;
    }
  }
  return html.size();
}

// "&" passes unchanged, so a value already holding "&amp;" is not escaped twice. A double quote
// can occur in a value that was written in single quotes, and must not end the new one.
void AppendEscapedValue(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// The kept attributes of one tag, written as name="value".
std::string KeptAttributes(std::string_view text, const AllowedElement& element,
                           std::string_view imageFileName, bool& refused) {
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (IsSpace(text[at]) || text[at] == '/')) ++at;
    const size_t nameStart = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != '=' && text[at] != '/') ++at;
    // A stray "=" with no name before it; stepping over it keeps the loop moving.
    if (at == nameStart) {
      ++at;
      continue;
    }
    const std::string name = Lower(text.substr(nameStart, at - nameStart));
    while (at < text.size() && IsSpace(text[at])) ++at;
    std::string_view value;
    if (at < text.size() && text[at] == '=') {
      ++at;
      while (at < text.size() && IsSpace(text[at])) ++at;
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at++];
        // Without a closing quote the value runs to the end of the text. The position may then
        // land one past the end, which the loop conditions allow for.
        const size_t end = std::min(text.find(quote, at), text.size());
        value = text.substr(at, end - at);
        at = end + 1;
      } else {
        const size_t start = at;
        while (at < text.size() && !IsSpace(text[at])) ++at;
        value = text.substr(start, at - start);
      }
    }
    // The name is not empty here, so it cannot match an unused slot.
    if (std::find(element.attributes.begin(), element.attributes.end(), name) == element.attributes.end())
      continue;
    // The advert's own image, beside the page, is the only one it shows.
    if (element.name == "img" && value != imageFileName) refused = true;
    kept += ' ';
    kept += name;
    kept += "=\"";
    AppendEscapedValue(kept, value);
    kept += '"';
  }
  // An img without a src has nothing to show and is refused as well.
  if (element.name == "img" && kept.empty()) refused = true;
  return kept;
}

}  // namespace

std::string AdvertMarkup(std::string_view html, std::string_view imageFileName) {
  std::string out;
  out.reserve(html.size());
  std::vector<const AllowedElement*> open;
  size_t at = 0;
  while (at < html.size()) {
    const char c = html[at];
    // A ">" met here belongs to no tag, since the tags are consumed whole below.
    if (c == '>') {
      out += "&gt;";
      ++at;
      continue;
    }
    if (c != '<') {
      out += c;
      ++at;
      continue;
    }
    if (html.compare(at, 4, "<!--") == 0) {
      const size_t end = html.find("-->", at + 4);
      // A comment that is never closed swallows the rest of the text.
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    size_t nameStart = at + 1;
    const bool closing = nameStart < html.size() && html[nameStart] == '/';
    if (closing) ++nameStart;
    // In "a < b" the character after "<" starts no name, so the sign is kept as text and written
    // as "&lt;".
    if (nameStart >= html.size() || !IsLetter(html[nameStart])) {
      if (nameStart < html.size() && (html[nameStart] == '!' || html[nameStart] == '?')) {
        // A declaration or processing instruction.
        at = std::min(TagEnd(html, nameStart), html.size() - 1) + 1;
      } else {
        out += "&lt;";
        ++at;
      }
      continue;
    }
    size_t nameEnd = nameStart;
    while (nameEnd < html.size() && IsNameChar(html[nameEnd])) ++nameEnd;
    const std::string name = Lower(html.substr(nameStart, nameEnd - nameStart));
    const size_t end = TagEnd(html, nameEnd);
    // A tag the text never ends is no tag of the advert.
    if (end == html.size()) break;
    const std::string_view attributes = html.substr(nameEnd, end - nameEnd);
    at = end + 1;

    if (!closing && std::find(std::begin(kDroppedWithContent), std::end(kDroppedWithContent), name) !=
                        std::end(kDroppedWithContent)) {
      // Up to its closing tag, or the text's end.
      const std::string closer = "</" + name;
      // Compared in lower case at each position, so "</SCRIPT>" ends a "<script>". Tags and quotes
      // inside the content are not interpreted.
      size_t close = at;
      while (close < html.size() && Lower(html.substr(close, closer.size())) != closer) ++close;
      at = close < html.size() ? std::min(TagEnd(html, close), html.size() - 1) + 1 : html.size();
      continue;
    }
    const AllowedElement* element = FindAllowed(name);
    // Only the tag goes: "<div>hi</div>" leaves "hi".
    if (!element) continue;
    if (closing) {
      const auto it = std::find(open.rbegin(), open.rend(), element);
      // A closing tag with no open partner is dropped; this covers void elements too, as they are
      // never pushed.
      if (it == open.rend()) continue;
      // Elements left open inside it close with it.
      const auto keep = static_cast<size_t>(open.rend() - it) - 1;
      // With b, i and u open, "</i>" finds i at index 1, so keep is 1 and "</u></i>" is written,
      // leaving b open.
      while (open.size() > keep) {
        out += "</";
        out += open.back()->name;
        out += '>';
        open.pop_back();
      }
      continue;
    }
    // At the depth limit a further opening tag is left out, though its text still comes through.
    // Void elements add no depth and are still accepted.
    if (!element->isVoid && open.size() >= static_cast<size_t>(kAdvertMarkupDepth)) continue;
    bool refused = false;
    const std::string kept = KeptAttributes(attributes, *element, imageFileName, refused);
    // Drops the whole tag, not just the attribute that was refused.
    if (refused) continue;
    out += '<';
    out += element->name;
    out += kept;
    out += '>';
    if (!element->isVoid) open.push_back(element);
  }
  // Also reached after the break for an unfinished tag, so the output is balanced then too.
  while (!open.empty()) {
    out += "</";
    out += open.back()->name;
    out += '>';
    open.pop_back();
  }
  return out;
}

}  // namespace rs
