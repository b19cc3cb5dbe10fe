// A row's filters on any page: the first line of the input is an Only
// selector, the second an Ignore selector (CSS), the rest the page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pagetext/page_filter.h"
#include "pagetext/page_filter_css.h"

using rs::fuzz::Check;

namespace {

std::string_view NextLine(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string only(NextLine(input));
  const std::string ignore(NextLine(input));
  const std::string_view page = input;
  const std::optional<std::string> onlyXPath = rs::CssToXPath(only, nullptr);
  const std::optional<std::string> ignoreXPath = rs::CssToXPath(ignore, nullptr);
  if (!onlyXPath || !ignoreXPath) return 0;
  const std::optional<rs::CompiledFilters> css = rs::CompiledFilters::Compile({only, ignore, ""}, nullptr);
  const std::optional<rs::CompiledFilters> xpath =
      rs::CompiledFilters::Compile({*onlyXPath, *ignoreXPath, ""}, nullptr);
  if (!css || !xpath) return 0;  // a name that XPath refuses
  const rs::CompiledFilters::Result fromCss = css->Apply(page);
  Check(fromCss.partsLeftOut >= 0 && fromCss.partsWatched >= 0, "counts are counts");
  // CSS reads the page without its scripts and searches the watched parts
  // only; XPath reads it whole. Where no step limit intervened, both leave
  // the same text of a page of printable ASCII (bytes beyond it and control
  // characters are read by libxml2 as its guess of the encoding has it,
  // which the scan for scripts does not follow; such a page is read whole
  // from the first one in markup on, which the tables of the tests show).
  const rs::CompiledFilters::Result fromXPath = xpath->Apply(page);
  const bool printable = std::all_of(page.begin(), page.end(), [](char c) {
    return (c >= ' ' && c <= '~') || c == '\n' || c == '\t' || c == '\r';
  });
  if (printable && !fromCss.setAside && !fromXPath.setAside) {
    Check(fromCss.text == fromXPath.text, "CSS and its XPath leave the same text");
  }
  return 0;
}
