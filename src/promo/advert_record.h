#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rs {

// Only this many bytes of an answer from the maker's site are read.
inline constexpr size_t kAdvertMaxBytes = 24576;
inline constexpr size_t kAdvertRecordLines = 9;
// The mark that makes an answer a record; letter case counts.
inline constexpr std::string_view kAdvertRecordMark = "RECORD FOR ID";

// The nine lines of an advert record: title, text (HTML), link, image address,
// then lines 5 to 9, of which only 5 and 9 are kept.
struct AdvertRecord {
  std::array<std::string, kAdvertRecordLines> lines;

  const std::string& title() const { return lines[0]; }
  const std::string& text() const { return lines[1]; }
  const std::string& link() const { return lines[2]; }
  const std::string& imageUrl() const { return lines[3]; }
  const std::string& line(size_t number) const { return lines[number - 1]; }
};

// Parses an answer as the maker's site sends it. Only its first
// kAdvertMaxBytes bytes count, and of them the text up to the first zero
// byte. Empty unless that text holds kAdvertRecordMark somewhere. The lines
// are taken from the start of the text: a line runs up to the first byte
// below 32 or above 127; after it one CR and then one LF are skipped when
// present. A byte above 127 is not skipped, so the lines after it come out
// empty; missing lines are empty.
std::optional<AdvertRecord> ParseAdvertRecord(std::string_view answer);

}  // namespace rs
