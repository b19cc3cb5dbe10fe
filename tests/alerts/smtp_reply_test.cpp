/*
 * Checks how the end of an SMTP reply is found in the bytes received so far. One table drives both
 * tests: the first hands over the whole text at once, the second lets it grow byte by byte, and
 * both must give the same length and code.
 */
#include "alerts/smtp_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rs {
namespace {

struct ReplyCase {
  std::string received;
  std::optional<size_t> length;  // none: the reply has not ended
  int code = 0;
};

// A '-' right after three digits announces another line; any other line is final and supplies the
// code, so "250-ok" followed by 550 gives 550. The length includes the line end, 11 for "220
// ready\r\n", and excludes a reply behind it.
const std::vector<ReplyCase> kReplyCases = {
    {"220 ready\r\n", 11, 220},
    {"220 ready\r\n250 next\r\n", 11, 220},
    {"220-first\r\n220-second\r\n220 last\r\n", 33, 220},
    {"250-ok\r\n550 refused\r\n", 21, 550},
    {"250\r\n", 5, 250},
    {"220 ready\n", 10, 220},
    {"250-a\n250 b\r\n", 13, 250},
    // Not a reply line: it ends the reply, and has no code.
    {"hello\r\n", 7, 0},
    {"\r\n", 2, 0},
    {"25-x\r\n", 6, 25},
    {"2x0 odd\r\n", 9, 2},
    {"", std::nullopt},
    {"220 ready", std::nullopt},
    {"220 ready\r", std::nullopt},
    {"220-first\r\n", std::nullopt},
    {"220-first\r\n220 la", std::nullopt},
};

TEST(SmtpReply, EndsAtTheLineEndOfTheFinalLine) {
  for (const ReplyCase& c : kReplyCases) {
    const std::optional<SmtpReply> reply = FindSmtpReply(c.received);
    ASSERT_EQ(reply.has_value(), c.length.has_value()) << c.received;
    if (!reply) continue;
    EXPECT_EQ(reply->length, *c.length) << c.received;
    EXPECT_EQ(reply->code, c.code) << c.received;
  }
}

TEST(SmtpReply, AScannerFedAByteAtATimeFindsTheSameReply) {
  for (const ReplyCase& c : kReplyCases) {
    SmtpReplyScanner scanner;
    std::optional<SmtpReply> reply;
    // Each Scan call gets the text from its start, one byte longer than before, and not just the
    // new byte.
    size_t fed = 0;
    while (!reply && fed < c.received.size())
      reply = scanner.Scan(std::string_view(c.received).substr(0, ++fed));
    ASSERT_EQ(reply.has_value(), c.length.has_value()) << c.received;
    if (!reply) continue;
    EXPECT_EQ(fed, *c.length) << "found as soon as its last byte came: " << c.received;
    EXPECT_EQ(reply->length, *c.length) << c.received;
    EXPECT_EQ(reply->code, c.code) << c.received;
  }
}

}  // namespace
}  // namespace rs
