#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A reply as words for a failure text: its lines without their line ends,
// joined by a blank, bytes outside printable ASCII as '?', and cut to
// kMaxSmtpReplyText characters.
inline constexpr size_t kMaxSmtpReplyText = 300;
std::string SmtpReplyText(std::string_view reply);

// One service extension that an EHLO reply names: its keyword in capitals
// and its parameters as given.
struct SmtpExtension {
  std::string keyword;
  std::vector<std::string> parameters;
};

// The extensions of an EHLO reply (RFC 5321 section 4.1.1.1): one per line
// after the first, which greets. A keyword ends at a blank or, in the old
// form "AUTH=LOGIN", at '='; the parameters are separated by blanks.
class SmtpExtensions {
 public:
  static SmtpExtensions Parse(std::string_view reply);

  bool Has(std::string_view keyword) const { return Find(keyword) != nullptr; }
  // Whether the parameters of any line of the keyword include `parameter`
  // (in any letter case).
  bool HasParameter(std::string_view keyword, std::string_view parameter) const;
  const std::vector<SmtpExtension>& all() const { return m_extensions; }

 private:
  const SmtpExtension* Find(std::string_view keyword) const;
  std::vector<SmtpExtension> m_extensions;
};

}  // namespace rs
