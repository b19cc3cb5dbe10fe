#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rs {

// The most text kept of one page read.
inline constexpr std::size_t kPageTextLimit = 2 * 1024 * 1024;

// Whether a body reads as HTML: after blanks (and a UTF-8 byte-order mark)
// it begins with a tag that is not an XML declaration, or its first bytes
// name an html, head or body element or the HTML doctype.
bool LooksLikeHtml(std::string_view body);

// The readable text of an HTML page: block elements and <br> end lines, a
// table row is one line with its cells joined by " | ", an ordered list's
// items begin with their number ("1. "), an image shows its alt text as
// "[alt]"; <script>, <style> and comments are dropped, entities are
// decoded, outside <pre> runs of blanks become one space and lines are
// trimmed, and runs of empty lines become one. `charset` is the label the
// answer's Content-Type names, if any; the encoding is decided as
// DecidePageEncoding decides it. The parser recovers from any tag soup and
// never fetches anything; it reads the page a piece at a time and stops
// once the text is past the limit. UTF-8, not cut to the limit.
std::string HtmlToText(std::string_view html, std::string_view charset = {});

// The text kept of a page body: HtmlToText for HTML, otherwise the body
// itself in UTF-8 with its line ends made "\n"; cut to kPageTextLimit at
// the last line end before it (or at a character boundary for a longer
// line). `contentType` is the answer's Content-Type header, if any.
std::string PageText(std::string_view body, std::string_view contentType = {});

// The text cut to at most `limit` bytes as PageText cuts it.
std::string_view CutText(std::string_view text, std::size_t limit);

}  // namespace rs
