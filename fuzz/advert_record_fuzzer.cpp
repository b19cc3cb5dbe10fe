// The advert record from any answer the maker's site could send.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "promo/advert_record.h"

using rs::fuzz::Check;

// The properties are checked against what the input itself holds, so any byte string serves as a
// test and none needs an expected record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const std::optional<rs::AdvertRecord> record = rs::ParseAdvertRecord(answer);

  // The part that counts is worked out here apart from the parser: at most kAdvertMaxBytes bytes,
  // ended early by the first NUL. Without a NUL, find gives npos and substr keeps the whole text.
  std::string_view text = answer.substr(0, rs::kAdvertMaxBytes);
  text = text.substr(0, text.find('\0'));
  Check(record.has_value() == (text.find(rs::kAdvertRecordMark) != std::string_view::npos),
        "a record exactly when the counted text holds the mark");
  if (size > rs::kAdvertMaxBytes) {
    const std::optional<rs::AdvertRecord> cut = rs::ParseAdvertRecord(answer.substr(0, rs::kAdvertMaxBytes));
    // Once both sides agree on whether there is a record, an absent cut means neither has one, so
    // the lines are compared only when both exist.
    Check(cut.has_value() == record.has_value() && (!cut || cut->lines == record->lines),
          "nothing beyond the first bytes counts");
  }
  if (!record) return 0;

  size_t total = 0;
  for (const auto& line : record->lines) {
    total += line.size();
    for (const char c : line) {
      // Where char is signed, a byte such as 0xE9 would compare as a negative number, hence the
      // cast before the range test.
      const auto byte = static_cast<unsigned char>(c);
      Check(byte >= 32 && byte <= 127, "a field holds no byte below 32 or above 127");
    }
  }
  Check(total <= text.size(), "the fields come from the counted text");
  Check(text.starts_with(record->title()), "the title starts the text");
  return 0;
}
