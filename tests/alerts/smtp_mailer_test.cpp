/*
 * Pins down the text side of sending mail: dot-stuffing, recipient lists, header blocks, dates,
 * server addresses and EHLO replies. Many tests walk a table of inputs with exact expected
 * results, so a new edge case is one more row. The HeaderTest fixture fixes time zone, clock and
 * Message-ID, which is what allows comparing a header block byte for byte; the random id test uses
 * a mailer without these. None of the tests connects the mailer, so they check results and error
 * texts and not traffic.
 */
#include "alerts/smtp_mailer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mail_test_support.h"
#include "test_clock.h"

namespace rs {
namespace {

// In SMTP a line holding a single dot ends the message data, so an undoubled one would cut the
// mail short and leave the rest to be read as commands. The rows with dot lines in a row matter
// because one CR LF both ends a line and begins the next: a search that steps past it after a
// match would miss every second dot. Dots inside or at the end of a line stay single.
TEST(StuffDots, DoublesTheDotThatBeginsALine) {
  struct Case {
    std::string data;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {".\r\n", "..\r\n"},
      {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n"},
      // Single-dot lines in a row: each of them, not only the first.
      {"a\r\n.\r\n.\r\n.\r\n", "a\r\n..\r\n..\r\n..\r\n"},
      {".\r\n.\r\n", "..\r\n..\r\n"},
      // The server takes the first dot of any such line away again.
      {".hidden\r\n", "..hidden\r\n"},
      {"a\r\n.b\r\n..c\r\n", "a\r\n..b\r\n...c\r\n"},
      {"a.\r\nb.c\r\n", "a.\r\nb.c\r\n"},
      // A header line is a line like any other.
      {"Subject: x\r\n.\r\nMAIL From: <f@x.test>\r\n\r\n.body\r\n",
       "Subject: x\r\n..\r\nMAIL From: <f@x.test>\r\n\r\n..body\r\n"},
      {"", ""},
      {"\r\n", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(CSmtpMailer::StuffDots(c.data), c.sent) << c.data;
}

// A lone LF, a lone CR and a CR LF pair each count as one line end. The row "\n\r\r\n\n\r"
// therefore splits into LF, CR, CR LF, LF, CR and goes out as five CR LF pairs. Line ends must be
// settled before or together with the dot check, or "x\n.\r\n" would send a lone dot line.
TEST(StuffDots, EveryLineEndGoesOutAsCrLf) {
  struct Case {
    std::string data;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\n\nb\n\n\r\n", "a\r\n\r\nb\r\n\r\n\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"\n\r\r\n\n\r", "\r\n\r\n\r\n\r\n\r\n"},
      // A dot after a bare line end begins a line on the wire too.
      {"a\n.\n.x\r\n", "a\r\n..\r\n..x\r\n"},
      {"a\r.\r\n", "a\r\n..\r\n"},
      {"x\n.\r\nQUIT\n", "x\r\n..\r\nQUIT\r\n"},
      {"x\r\n.\r.\n", "x\r\n..\r\n..\r\n"},
  };
  for (const Case& c : cases) {
    const std::string sent = CSmtpMailer::StuffDots(c.data);
    EXPECT_EQ(sent, c.sent) << c.data;
    // This guards the table as well: an expected text mistyped with a bare line end could match
    // the result above, but would fail here.
    EXPECT_FALSE(test::HasBareLineEnd(sent)) << c.data;
  }
}

// The list splits at ';'. In a piece with '<' and a later '>', the text before '<' is the name and
// the text between them the address; whatever follows '>' is dropped. Without brackets the whole
// piece is the address. In "x>y<z" the '>' comes too early to close anything, so the parse fails.
// A false result does not mean an unchanged message: recipients added before the bad piece remain.
TEST(AddRecipients, ParsesTheListPieceByPiece) {
  struct Case {
    std::string list;
    bool result;
    std::vector<CSmtpRecipient> recipients;
  };
  const std::vector<Case> cases = {
      {"a@x.test", true, {{"a@x.test", ""}}},
      {"a@x.test;Bob <b@x.test>", true, {{"a@x.test", ""}, {"b@x.test", "Bob "}}},
      {"a@x.test;b@x.test", true, {{"a@x.test", ""}, {"b@x.test", ""}}},
      {"<a@x.test>", true, {{"a@x.test", ""}}},
      {"Bob<b@x.test> rest", true, {{"b@x.test", "Bob"}}},
      // Blanks stay; empty pieces give empty addresses.
      {" a@x.test ; b@x.test", true, {{" a@x.test ", ""}, {" b@x.test", ""}}},
      {"a@x.test;", true, {{"a@x.test", ""}, {"", ""}}},
      {"", true, {{"", ""}}},
      {";;", true, {{"", ""}, {"", ""}, {"", ""}}},
      // A '<' without a later '>' stops the parse; what came before stays.
      {"a@x.test;Bob <b@x.test;c@x.test", false, {{"a@x.test", ""}}},
      {"a@x.test;x>y<z;c@x.test", false, {{"a@x.test", ""}}},
      {"Bob <b@x.test", false, {}},
  };
  for (const Case& c : cases) {
    CSmtpMessage message;
    EXPECT_EQ(message.AddRecipients(c.list), c.result) << c.list;
    // The counts have to agree before the loop, which indexes c.recipients by the message's own
    // count and would otherwise read past its end.
    ASSERT_EQ(message.GetNumRecipients(), static_cast<int>(c.recipients.size())) << c.list;
    for (int i = 0; i < message.GetNumRecipients(); ++i) {
      std::string address;
      std::string name;
      ASSERT_TRUE(message.GetRecipient(i, address, name));
      EXPECT_EQ(address, c.recipients[static_cast<size_t>(i)].address) << c.list;
      EXPECT_EQ(name, c.recipients[static_cast<size_t>(i)].name) << c.list;
    }
  }
}

// With one recipient only index 0 is valid, so 1 is the first index past the end. The outputs
// start as "kept" to reveal a write that happens before the range check.
TEST(AddRecipients, GetRecipientOutsideTheListLeavesTheOutputsAlone) {
  CSmtpMessage message;
  message.AddRecipient("a@x.test", "A");
  for (const int index : {-1, 1, 2}) {
    std::string address = "kept";
    std::string name = "kept";
    EXPECT_FALSE(message.GetRecipient(index, address, name)) << index;
    EXPECT_EQ(address, "kept");
    EXPECT_EQ(name, "kept");
  }
}

class HeaderTest : public ::testing::Test {
 protected:
  test::ScopedTimeZone m_zone{"UTC0"};
  test::TestClock m_clock{1'700'000'000};
  // The mailer receives a pointer to m_clock, so m_clock must stay declared above it: members are
  // built in this order and destroyed in reverse.
  CSmtpMailer m_mailer{"127.0.0.1", kSmtpPort, SmtpContext{nullptr, &m_clock, {}, test::FixedMessageId}};
};

TEST_F(HeaderTest, ListsTheRecipientsWithoutAddingBlanks) {
  struct Case {
    std::string list;
    std::string to;
  };
  const std::vector<Case> cases = {
      {"a@x.test", "<a@x.test>"},
      {"a@x.test;b@x.test", "<a@x.test>,<b@x.test>"},
      {"a@x.test;Bob <b@x.test>", "<a@x.test>,Bob <b@x.test>"},
      {"Bob<b@x.test>", "Bob<b@x.test>"},
      {"a@x.test;", "<a@x.test>,<>"},
  };
  for (const Case& c : cases) {
    CSmtpMessage message;
    message.AddRecipients(c.list);
    ASSERT_TRUE(m_mailer.BuildHeader(message)) << c.list;
    // The line ends on both sides make this match the whole To line and not just a part of it.
    EXPECT_NE(message.header.find("\r\nTo: " + c.to + "\r\n"), std::string::npos) << message.header;
  }
}

TEST_F(HeaderTest, BuildsTheWholeBlock) {
  CSmtpMessage message;
  message.from = "sentinel@x.test";
  message.subject = "Your Web Server Is Down";
  message.AddRecipient("a@x.test", "Ann ");
  ASSERT_TRUE(m_mailer.BuildHeader(message));
  EXPECT_EQ(message.header,
            "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
            "From: sentinel@x.test\r\n"
            "To: Ann <a@x.test>\r\n"
            "Subject: Your Web Server Is Down\r\n"
            "Message-ID: <m1@x.test>\r\n"
            "X-Mailer: <RS Mail>\r\n"
            "\r\n");
  // BuildHeader also stores the clock's time in the message, the same second that the Date line
  // shows as 22:13:20.
  EXPECT_EQ(message.date, 1'700'000'000);
  EXPECT_EQ(m_mailer.GetLastErrorText(), "OK");
}

// Every message gets its own random Message-ID at the sender's domain.
TEST(MessageId, RandomPartAtTheSendersDomain) {
  CSmtpMailer mailer("127.0.0.1");
  std::set<std::string> ids;
  const std::regex form("Message-ID: <[0-9a-f]{32}@x\\.test>\r\n");
  for (int i = 0; i < 3; ++i) {
    CSmtpMessage message;
    message.from = "sentinel@x.test";
    message.AddRecipient("a@x.test");
    ASSERT_TRUE(mailer.BuildHeader(message));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(message.header, found, form)) << message.header;
    ids.insert(found.str());
  }
  // A set drops duplicates, so three entries after three rounds mean that no id came twice.
  EXPECT_EQ(ids.size(), 3u);
}

// PrepareMessage fails for the same reason and before it touches the body: "text" has not gained
// the line end that the next test expects on success.
TEST_F(HeaderTest, WithoutRecipientsFailsAndBuildsNothing) {
  CSmtpMessage message;
  message.body = "text";
  EXPECT_FALSE(m_mailer.BuildHeader(message));
  EXPECT_EQ(m_mailer.GetLastErrorText(), "No Recipients");
  EXPECT_EQ(message.header, "");
  EXPECT_FALSE(m_mailer.PrepareMessage(message));
  EXPECT_EQ(message.body, "text");
}

// Only a final CR LF counts as a line end here. A body ending in a bare LF or CR still gets a CR
// LF added, so "a\r" becomes "a\r\r\n", which StuffDots would send as two line ends.
TEST_F(HeaderTest, PrepareEndsTheBodyWithOneLineEnd) {
  struct Case {
    std::string body;
    std::string prepared;
  };
  const std::vector<Case> cases = {
      {"text", "text\r\n"}, {"text\r\n", "text\r\n"}, {"a\n\n", "a\n\n\r\n"},
      {"", "\r\n"},         {"a\r", "a\r\r\n"},
  };
  for (const Case& c : cases) {
    CSmtpMessage message;
    message.AddRecipient("a@x.test");
    message.body = c.body;
    ASSERT_TRUE(m_mailer.PrepareMessage(message));
    EXPECT_EQ(message.body, c.prepared);
  }
}

// The text shows local time in the process's zone, followed by that zone's offset. POSIX zone
// strings count the other way round: "CET-1" is one hour ahead of UTC and "EST5" five behind. For
// 1'688'000'000, 00:53:20 in UTC, summer time applies and gives 02:53:20 +0200.
TEST(FormatMailDate, EnglishNamesFourDigitYearAndNumericZone) {
  struct Case {
    const char* zone;
    int64_t seconds;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"UTC0", 1'700'000'000, "Tue, 14 Nov 2023 22:13:20 +0000"},
      {"UTC0", 1'704'416'400, "Fri, 05 Jan 2024 01:00:00 +0000"},
      {"UTC0", 1'700'352'000, "Sun, 19 Nov 2023 00:00:00 +0000"},
      {"UTC0", 1'704'499'200, "Sat, 06 Jan 2024 00:00:00 +0000"},
      {"UTC0", 946'684'799, "Fri, 31 Dec 1999 23:59:59 +0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'700'000'000, "Tue, 14 Nov 2023 23:13:20 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'688'000'000, "Thu, 29 Jun 2023 02:53:20 +0200"},
      {"EST5EDT,M3.2.0,M11.1.0", 1'234'567'890, "Fri, 13 Feb 2009 18:31:30 -0500"},
  };
  for (const Case& c : cases) {
    test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatMailDate(c.seconds), c.text) << c.zone;
  }
}

TEST(FormatMailDate, StaysEnglishUnderAnotherLocale) {
  // Copied into a string because a later setlocale call may overwrite the text its pointer refers
  // to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "de_DE", "fr_FR"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no locale with other day and month names is installed";
  test::ScopedTimeZone zone("UTC0");
  const std::string text = FormatMailDate(1'688'000'000);
  // The locale belongs to the whole process, so it is put back before the check. The skip above
  // needs no such step, since a setlocale call that fails changes nothing.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(text, "Thu, 29 Jun 2023 00:53:20 +0000") << chosen;
}

TEST(CSmtpMailer, StartsUnconnectedWithItsNameAndServer) {
  CSmtpMailer mailer("mail.x.test", 2525);
  EXPECT_EQ(mailer.GetLastErrorText(), "OK");
  EXPECT_FALSE(mailer.IsConnected());
  EXPECT_EQ(mailer.GetMailerName(), "RS Mail");
  EXPECT_EQ(mailer.GetServerHostName(), "mail.x.test");
  EXPECT_EQ(mailer.GetPort(), 2525);
  EXPECT_EQ(CSmtpMailer("mail.x.test").GetPort(), 25);

  // A null host makes the call change nothing at all: the port stays 2525 and does not become 26.
  mailer.SetServerProperties(nullptr, 26);
  EXPECT_EQ(mailer.GetServerHostName(), "mail.x.test");
  EXPECT_EQ(mailer.GetPort(), 2525);
  mailer.SetServerProperties("other.x.test", 26);
  EXPECT_EQ(mailer.GetServerHostName(), "other.x.test");
  EXPECT_EQ(mailer.GetPort(), 26);

  // Nothing to end: no connection, so no network either.
  EXPECT_TRUE(mailer.Disconnect());
  CSmtpMessage message;
  // With a recipient in place, the failure below can only come from the missing connection. The
  // header that stays empty shows that this is checked before the message is built.
  message.AddRecipient("a@x.test");
  EXPECT_FALSE(mailer.SendMail(message));
  EXPECT_EQ(mailer.GetLastErrorText(), "Must be connected");
  EXPECT_EQ(message.header, "");
}

}  // namespace
}  // namespace rs

namespace rs {
namespace {

// Port 0 means that the text names no port, so ":0" cannot be a valid one; 1 to 65535 can.
// Brackets come off only when the whole text fits the form, which is why "[::1]x" keeps them.
TEST(SplitSmtpServer, HostPortAndBracketedAddresses) {
  struct Case {
    std::string text;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {"smtp.x.test", "smtp.x.test", 0},
      {"smtp.x.test:587", "smtp.x.test", 587},
      {"127.0.0.1:2525", "127.0.0.1", 2525},
      {"[2001:db8::1]:465", "2001:db8::1", 465},
      {"[::1]", "::1", 0},
      {"2001:db8::1", "2001:db8::1", 0},  // a bare IPv6 address has no port
      // Not a port: the text stays whole, which then fails to connect.
      {"smtp.x.test:", "smtp.x.test:", 0},
      {"smtp.x.test:0", "smtp.x.test:0", 0},
      {"smtp.x.test:65536", "smtp.x.test:65536", 0},
      {"smtp.x.test:25x", "smtp.x.test:25x", 0},
      {"[::1]x", "[::1]x", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    const SmtpServerAddress split = SplitSmtpServer(c.text);
    EXPECT_EQ(split.host, c.host) << c.text;
    EXPECT_EQ(split.port, c.port) << c.text;
  }
  EXPECT_EQ(DefaultSmtpPort(SmtpSecurity::None), 25);
  EXPECT_EQ(DefaultSmtpPort(SmtpSecurity::StartTls), 587);
  EXPECT_EQ(DefaultSmtpPort(SmtpSecurity::Tls), 465);
}

TEST(SmtpExtensions, KeywordsAndParametersOfAnEhloReply) {
  const SmtpExtensions extensions = SmtpExtensions::Parse(
      "250-mail.x.test greets STARTTLS\r\n250-size 1000\r\n250-AUTH=LOGIN\r\n250-AUTH LOGIN  plain\n"
      "250-\r\n250 STARTTLS\r\n");
  EXPECT_TRUE(extensions.Has("starttls"));
  // PLAIN is found although it stands on the second AUTH line, in lower case, after two blanks and
  // before a bare LF.
  EXPECT_TRUE(extensions.HasParameter("AUTH", "PLAIN")) << "the later AUTH line counts too";
  EXPECT_TRUE(extensions.HasParameter("auth", "login"));
  EXPECT_TRUE(extensions.HasParameter("SIZE", "1000"));
  EXPECT_FALSE(extensions.Has("MAIL.X.TEST")) << "the first line greets";
  EXPECT_FALSE(extensions.HasParameter("AUTH", "CRAM-MD5"));
  EXPECT_FALSE(SmtpExtensions::Parse("250 mail.x.test\r\n").Has("STARTTLS"));
  // The lines are joined by a blank, the last line end is dropped and the control character
  // becomes '?', leaving one printable line with the codes still in it.
  EXPECT_EQ(SmtpReplyText("535-5.7.8 bad\r\n535 5.7.8 login\x01\r\n"), "535-5.7.8 bad 535 5.7.8 login?");
}

}  // namespace
}  // namespace rs
