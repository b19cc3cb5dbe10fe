/*
 * Cuts an answer into the record's fixed nine lines in one forward pass, provided the mark is in
 * it.
 */
#include "promo/advert_record.h"

namespace rs {

std::optional<AdvertRecord> ParseAdvertRecord(std::string_view answer) {
  std::string_view text = answer.substr(0, kAdvertMaxBytes);
  text = text.substr(0, text.find('\0'));
  if (text.find(kAdvertRecordMark) == std::string_view::npos) return std::nullopt;

  const auto isFieldByte = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 32 && byte <= 127;
  };
  AdvertRecord record;
  size_t pos = 0;
  for (std::string& line : record.lines) {
    const size_t start = pos;
    while (pos < text.size() && isFieldByte(text[pos])) ++pos;
    line.assign(text.substr(start, pos - start));
    if (pos < text.size() && text[pos] == '\r') ++pos;
    // CR and LF are tested separately, so "a\n\nb" gives "a", "" and "b"; a tab is passed by
    // neither and leaves the later lines empty.
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return record;
}

}  // namespace rs
