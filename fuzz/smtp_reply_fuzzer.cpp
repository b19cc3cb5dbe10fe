// The end and the code of an SMTP server's reply, from any bytes a server
// may send, whole or in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "alerts/smtp_reply.h"
#include "fuzz_check.h"

using rs::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const int code = rs::SmtpReplyCode(input);
  Check(code >= 0 && code <= 999, "a code has three digits at most");

  const std::optional<rs::SmtpReply> whole = rs::FindSmtpReply(input);
  if (whole) {
    Check(whole->length > 0 && whole->length <= size, "the reply lies inside what was received");
    Check(input[whole->length - 1] == '\n', "a reply ends with a line end");
    const size_t before = whole->length >= 2 ? input.rfind('\n', whole->length - 2) : std::string_view::npos;
    const size_t finalLine = before == std::string_view::npos ? 0 : before + 1;
    Check(whole->code == rs::SmtpReplyCode(input.substr(finalLine)), "the code is that of the final line");
  }

  // The same bytes arriving in pieces, whose sizes the bytes themselves give.
  rs::SmtpReplyScanner scanner;
  std::optional<rs::SmtpReply> pieced;
  size_t fed = 0;
  while (!pieced && fed < size) {
    fed = std::min(size, fed + 1 + data[fed] % 16);
    pieced = scanner.Scan(input.substr(0, fed));
  }
  Check(pieced.has_value() == whole.has_value(), "pieces find a reply exactly when the whole does");
  if (whole)
    Check(pieced->length == whole->length && pieced->code == whole->code, "pieces find the same reply");
  return 0;
}
