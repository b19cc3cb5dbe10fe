#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rs {

// The XPath 1.0 expression that selects, on the tree of an HTML page (element
// and attribute names in lower case), what a CSS selector list selects.
// Understood: type, #id, .class, [attr], [attr=v], [attr^=v], [attr$=v],
// [attr*=v], the combinators descendant, ">", "+" and "~", "," and the
// pseudo-classes :first-child, :last-child and :nth-child(an+b) (odd and
// even too). Anything else gives nothing, and `error` (when given) names the
// part that is not understood.
std::optional<std::string> CssToXPath(std::string_view css, std::string* error);

}  // namespace rs
