#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace rs {

// The encoding a label names, as browsers read labels: the encoding's
// canonical name ("windows-1252" for "latin1", "ascii" and "iso-8859-1";
// "UTF-8"; "Shift_JIS"), or empty for a label that names none.
std::string EncodingOfLabel(std::string_view label);

// The charset parameter of a Content-Type value ("text/html;
// charset=\"koi8-r\"" gives "koi8-r"); empty when there is none.
std::string CharsetOfContentType(std::string_view contentType);

// The encoding a <meta charset> or <meta http-equiv="Content-Type"> names
// in the head of a page, found as browsers find it: a scan of the first
// 1024 bytes that skips comments, other tags and their attributes, so that
// a meta standing after non-ASCII text, a comment or an <?xml?> line is
// still seen. Empty when none is named.
std::string PrescanMetaEncoding(std::string_view body);

struct PageEncoding {
  std::string name;      // canonical, as EncodingOfLabel gives it
  std::size_t skip = 0;  // bytes of a byte-order mark to leave out
};

// How a body is read, as browsers decide it: a byte-order mark, then
// `charset` (the label the answer's Content-Type names), then the page's
// meta, then UTF-8
// when the body is UTF-8 throughout (a last character cut short by the
// size cap aside), and windows-1252 otherwise.
PageEncoding DecidePageEncoding(std::string_view body, std::string_view charset);

// Turns the bytes of one encoding into UTF-8 piece by piece: a character
// split between two pieces comes out whole, and bytes that are no
// character become U+FFFD. Single-byte Western pages are read by a table
// of our own, every other encoding through iconv.
class Utf8Decoder {
 public:
  explicit Utf8Decoder(const std::string& encoding);
  ~Utf8Decoder();
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;

  // Appends the UTF-8 of `bytes` to `out`. With `last`, a character left
  // incomplete at the end is dropped: it is where the size cap cut the
  // page.
  void Decode(std::string_view bytes, bool last, std::string& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace rs
