// The interval rule of the settings dialog, for any text in the box.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/interval_text.h"

using rs::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<int32_t> value = rs::ParseIntervalText(text);
  // Two empty optionals compare equal, so a text that is refused must also be refused when cut to
  // the limit.
  Check(value == rs::ParseIntervalText(text.substr(0, rs::kIntervalTextLimit)),
        "nothing after the first characters counts");
  if (!value) return 0;

  const std::string written = std::to_string(*value);
  // The number is written in its plain form, so if "+7" was read as 7, then "7" must give 7 too.
  Check(rs::ParseIntervalText(written) == value, "a value written out reads back the same");
  Check(rs::ParseIntervalText(" \t" + written + "\t ") == value, "blanks around it change nothing");
  // Only the counted part is held to these characters. What follows the limit may be anything,
  // since the first check has shown that it makes no difference.
  const std::string_view counted = text.substr(0, rs::kIntervalTextLimit);
  Check(counted.find_first_not_of(" \t+-0123456789") == std::string_view::npos,
        "an accepted text holds blanks, a sign and digits only");
  return 0;
}
