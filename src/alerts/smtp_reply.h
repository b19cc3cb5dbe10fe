#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace rs {

// The most a reply may take, its line ends included. A server that sends
// more without ending its reply fails the step instead of filling memory.
inline constexpr size_t kMaxSmtpReply = 64 * 1024;

struct SmtpReply {
  size_t length = 0;  // the bytes of the reply, up to its final line end
  int code = 0;       // the code of the final line
};

// The first whole reply at the start of `received`, or nothing while its
// final line has not ended yet. Lines end at LF (a CR before it belongs to
// the line end); a line of three digits and "-" is continued by the next
// one, and any other line is the final one (RFC 5321 section 4.2.1: the
// code followed by a space, or the code alone).
std::optional<SmtpReply> FindSmtpReply(std::string_view received);

// Finds the end of a reply while its bytes arrive: each call is given all
// bytes received so far (the same start, growing) and looks only at what is
// new, so that a reply that comes a byte at a time costs no more than one
// that comes whole.
class SmtpReplyScanner {
 public:
  std::optional<SmtpReply> Scan(std::string_view received);
  // For the next reply, whose bytes start afresh.
  void Reset() { *this = SmtpReplyScanner(); }

 private:
  size_t m_lineStart = 0;   // where the line not yet ended begins
  size_t m_searchFrom = 0;  // no line end before this
};

// The leading digits among the first three characters as a number; 0 when
// there are none (text that is not a reply).
int SmtpReplyCode(std::string_view line);

}  // namespace rs
