/*
 * Finds where an SMTP reply ends in the bytes received and turns it into a code, a one-line text
 * or a list of extensions. The scanner keeps its place between calls, so the buffer must keep its
 * start and only grow until Reset. Parse splits an EHLO reply into keywords and parameters once,
 * and the lookups then compare them without regard to ASCII case.
 */
#include "alerts/smtp_reply.h"

#include <algorithm>
#include <utility>

namespace rs {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The size test comes first, so a short or empty line counts as final and is never indexed past
// its end.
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
      // The line start stays put, so a line that arrives in pieces is still judged whole, while
      // the bytes already searched are not searched again.
      m_searchFrom = received.size();
      return std::nullopt;
    }
    const std::string_view line = received.substr(m_lineStart, end - m_lineStart);
    m_lineStart = m_searchFrom = end + 1;
    // For "250-a\r\n250 b\r\n" the first line moves both positions to 7, and the second returns
    // length 14 and code 250.
    if (!IsContinued(line)) return SmtpReply{end + 1, SmtpReplyCode(line)};
  }
}

std::optional<SmtpReply> FindSmtpReply(std::string_view received) {
  return SmtpReplyScanner().Scan(received);
}

std::string SmtpReplyText(std::string_view reply) {
  std::string text;
  bool lineEnd = false;
  for (const char c : reply) {
    if (text.size() >= kMaxSmtpReplyText) break;
    if (c == '\r' || c == '\n') {
      lineEnd = true;
      continue;
    }
    // The blank waits for the next character, so CR LF and empty lines give one blank and a
    // trailing line end gives none.
    if (lineEnd && !text.empty()) text += ' ';
    lineEnd = false;
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  // A blank and a character can be added in one pass, taking 299 to 301, hence the final cut.
  if (text.size() > kMaxSmtpReplyText) text.resize(kMaxSmtpReplyText);
  return text;
}

SmtpExtensions SmtpExtensions::Parse(std::string_view reply) {
  SmtpExtensions result;
  bool first = true;
  while (!reply.empty()) {
    const size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line carries the server's name, not an extension.
    if (first) {
      first = false;
      continue;
    }
    if (line.size() < 4) continue;
    line.remove_prefix(4);
    SmtpExtension extension;
    size_t i = 0;
    for (; i < line.size() && line[i] != ' ' && line[i] != '='; ++i) extension.keyword += Upper(line[i]);
    if (extension.keyword.empty()) continue;
    while (i < line.size()) {
      ++i;  // the blank or '=' before a parameter
      // Each pass starts on a separator. For "SIZE 1000" i goes from 4 to 5 and next is 9, giving
      // "1000"; doubled blanks make next equal i and add nothing.
      const size_t next = std::min(line.find(' ', i), line.size());
      if (next > i) extension.parameters.emplace_back(line.substr(i, next - i));
      i = next;
    }
    result.m_extensions.push_back(std::move(extension));
  }
  return result;
}

const SmtpExtension* SmtpExtensions::Find(std::string_view keyword) const {
  for (const SmtpExtension& extension : m_extensions) {
    if (SameLetters(extension.keyword, keyword)) return &extension;
  }
  return nullptr;
}

bool SmtpExtensions::HasParameter(std::string_view keyword, std::string_view parameter) const {
  // Every line of the keyword: servers send "AUTH=LOGIN" for old clients
  // beside "AUTH LOGIN PLAIN".
  for (const SmtpExtension& extension : m_extensions) {
    if (!SameLetters(extension.keyword, keyword)) continue;
    for (const std::string& given : extension.parameters) {
      if (SameLetters(given, parameter)) return true;
    }
  }
  return false;
}

}  // namespace rs
