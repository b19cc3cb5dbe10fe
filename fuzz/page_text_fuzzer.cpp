// The readable text of any page body.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pagetext/page_text.h"

using rs::fuzz::Check;

namespace {

// Whether the body holds a <pre> start tag in any letter case.
bool HoldsPre(std::string_view body) {
  // The search goes on one byte after each '<', so "<<pre" is found at its second '<'.
  for (size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
    // A '<' at the very end gives an empty tag, and the size test turns away a tag cut short
    // before its letters are read.
    const std::string_view tag = body.substr(at + 1, 3);
    // Setting bit 0x20 turns a capital into its small letter: 'P' is 0x50 and becomes 0x70, 'p'. A
    // longer name that begins with these letters matches too, which only spares that input the
    // checks on blanks.
    if (tag.size() == 3 && (tag[0] | 0x20) == 'p' && (tag[1] | 0x20) == 'r' && (tag[2] | 0x20) == 'e')
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // The answer's Content-Type, picked by the first byte, may name any
  // charset, one iconv reads included.
  static constexpr const char* kContentTypes[] = {"",
                                                  "",
                                                  "text/html; charset=koi8-r",
                                                  "text/html; charset=\"shift_jis\"",
                                                  "text/html;charset=utf-16le",
                                                  "text/plain; charset=iso-8859-2"};
  // An empty input has no first byte to read. The byte also stays in the body: a page that starts
  // with '<' (60) gets entry 60 % 6 = 0, an empty Content-Type.
  const char* contentType = size > 0 ? kContentTypes[data[0] % std::size(kContentTypes)] : "";
  const std::string text = rs::PageText(body, contentType);
  Check(text.size() <= rs::kPageTextLimit, "the text stays within the limit");
  Check(text.find('\r') == std::string::npos, "line ends are line feeds");
  // The checks below are about layout made from markup. Any other body is held only to the size
  // limit and the line ends.
  if (!rs::LooksLikeHtml(body)) return 0;

  Check(text.empty() || (text.front() != '\n' && text.back() != '\n'), "no empty line at either end");
  Check(text.find("\n\n\n") == std::string::npos, "never two empty lines in a row");
  const bool preformatted = HoldsPre(body);
  for (size_t at = 0; at < text.size();) {
    // The last line has no line feed after it, so npos is brought down to the text's size.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    // Inside <pre> every blank stays.
    if (!line.empty() && !preformatted) {
      Check(line.front() != ' ' && line.back() != ' ', "lines are trimmed");
      Check(line.find("  ") == std::string_view::npos, "blanks are folded");
      Check(line.find('\t') == std::string_view::npos, "tabs are folded");
    }
    // This steps over the line feed. After the last line it lands one past the size, which ends
    // the loop.
    at = end + 1;
  }
  return 0;
}
