// The end and the code of an SMTP server's reply, from any bytes a server
// may send, whole or in pieces; the EHLO keywords read from it, and the
// reply as words for a failure text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

  const rs::SmtpExtensions extensions = rs::SmtpExtensions::Parse(input);
  for (const rs::SmtpExtension& extension : extensions.all()) {
    Check(!extension.keyword.empty(), "a keyword is never empty");
    for (const char c : extension.keyword)
      Check(c != ' ' && c != '=' && c != '\n' && !(c >= 'a' && c <= 'z'),
            "a keyword is one word in capitals");
    Check(extensions.Has(extension.keyword), "every keyword read is found");
    for (const std::string& parameter : extension.parameters) {
      Check(!parameter.empty() && parameter.find(' ') == std::string::npos, "a parameter is one word");
      Check(extensions.HasParameter(extension.keyword, parameter), "every parameter read is found");
    }
  }

  const std::string text = rs::SmtpReplyText(input);
  Check(text.size() <= rs::kMaxSmtpReplyText, "the words are bounded");
  for (const char c : text) Check(c >= ' ' && c <= '~', "the words are printable");
  return 0;
}
