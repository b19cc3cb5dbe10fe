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

// The readable text of an HTML page: block elements and <br> end lines,
// <script>, <style> and comments are dropped, entities are decoded, runs of
// blanks become one space, lines are trimmed and runs of empty lines become
// one. The parser recovers from any tag soup and never fetches anything.
// UTF-8, not cut to the limit.
std::string HtmlToText(std::string_view html);

// The text kept of a page body: HtmlToText for HTML, otherwise the body
// itself with its line ends made "\n"; cut to kPageTextLimit at the last
// line end before it (or at a character boundary for a longer line).
std::string PageText(std::string_view body);

// The text cut to at most `limit` bytes as PageText cuts it.
std::string_view CutText(std::string_view text, std::size_t limit);

}  // namespace rs
