// The readable text of any page body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pagetext/page_text.h"

using rs::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string text = rs::PageText(body);
  Check(text.size() <= rs::kPageTextLimit, "the text stays within the limit");
  Check(text.find('\r') == std::string::npos, "line ends are line feeds");
  if (!rs::LooksLikeHtml(body)) return 0;

  Check(text.empty() || (text.front() != '\n' && text.back() != '\n'), "no empty line at either end");
  Check(text.find("\n\n\n") == std::string::npos, "never two empty lines in a row");
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    if (!line.empty()) {
      Check(line.front() != ' ' && line.back() != ' ', "lines are trimmed");
      Check(line.find("  ") == std::string_view::npos, "blanks are folded");
      Check(line.find('\t') == std::string_view::npos, "tabs are folded");
    }
    at = end + 1;
  }
  return 0;
}
