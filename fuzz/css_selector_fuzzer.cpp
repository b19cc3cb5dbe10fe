// The translation of a CSS selector into XPath, for any text a user types or
// a store holds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pagetext/page_filter_css.h"

using rs::fuzz::Check;

namespace {

// Brackets and parentheses pair up outside the expression's strings, and
// every string is closed.
bool Balanced(std::string_view xpath) {
  int brackets = 0;
  int parentheses = 0;
  for (std::size_t i = 0; i < xpath.size(); ++i) {
    const char c = xpath[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = xpath.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '[' || c == ']') {
      brackets += c == '[' ? 1 : -1;
    } else if (c == '(' || c == ')') {
      parentheses += c == '(' ? 1 : -1;
    }
    if (brackets < 0 || parentheses < 0) return false;
  }
  return brackets == 0 && parentheses == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view css(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<std::string> xpath = rs::CssToXPath(css, &error);
  Check(xpath == rs::CssToXPath(css, nullptr), "the error's place changes nothing");
  if (!xpath) {
    Check(!error.empty(), "a refusal says why");
    // A part named as not understood is a part of what was written.
    const std::size_t open = error.find('"');
    const std::size_t close = error.rfind("\" is not");
    if (open == 0 && close != std::string::npos) {
      Check(css.find(error.substr(1, close - 1)) != std::string_view::npos,
            "the part named is in the selector");
    }
    return 0;
  }
  Check(xpath->rfind("//", 0) == 0, "the expression searches the whole page");
  Check(Balanced(*xpath), "the expression's brackets and strings pair up");
  Check(xpath->find('\0') == std::string::npos, "the expression holds no NUL");
  // A list of two selectors is the union of their expressions.
  const std::optional<std::string> twice =
      rs::CssToXPath(std::string(css) + ", " + std::string(css), nullptr);
  Check(twice == *xpath + " | " + *xpath, "a list is the union of its selectors");
  return 0;
}
