#include "alerts/smtp_reply.h"

namespace rs {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsContinued(std::string_view line) {
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
}

}  // namespace

int SmtpReplyCode(std::string_view line) {
  int code = 0;
  for (size_t i = 0; i < line.size() && i < 3 && IsDigit(line[i]); ++i) code = code * 10 + (line[i] - '0');
  return code;
}

std::optional<SmtpReply> SmtpReplyScanner::Scan(std::string_view received) {
  for (;;) {
    const size_t end = received.find('\n', m_searchFrom);
    if (end == std::string_view::npos) {
      m_searchFrom = received.size();
      return std::nullopt;
    }
    const std::string_view line = received.substr(m_lineStart, end - m_lineStart);
    m_lineStart = m_searchFrom = end + 1;
    if (!IsContinued(line)) return SmtpReply{end + 1, SmtpReplyCode(line)};
  }
}

std::optional<SmtpReply> FindSmtpReply(std::string_view received) {
  return SmtpReplyScanner().Scan(received);
}

}  // namespace rs
