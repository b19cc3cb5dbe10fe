#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alerts/smtp_mailer.h"
#include "alerts/test_mail.h"
#include "mail_test_support.h"
#include "scripted_smtp_server.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::AwaitData;
using test::AwaitLine;
using test::HangUp;
using test::Pause;
using test::Say;
using test::ServerScript;
using test::Trickle;

// Read here rather than through the code under test.
std::string Helo() {
  char name[80] = {};
  gethostname(name, sizeof(name) - 1);
  return "HELO " + std::string(name) + "\r\n";
}

const std::string kMail = "MAIL From: <sentinel@x.test>\r\n";
const std::string kRcpts = "RCPT TO: <ann@x.test>\r\nRCPT TO: <bob@x.test>\r\n";
const std::string kData = "DATA\r\n";
const std::string kHeader =
    "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
    "From: sentinel@x.test\r\n"
    "To: <ann@x.test>,Bob <bob@x.test>\r\n"
    "Subject: Test\r\n"
    "Message-ID: <m1@x.test>\r\n"
    "X-Mailer: <RS Mail>\r\n"
    "\r\n";
const std::string kTo = "ann@x.test;Bob <bob@x.test>";
const std::string kBody = "First\r\n.\r\n.\r\n.dot\r\nlast";
const std::string kStuffedBody = "First\r\n..\r\n..\r\n..dot\r\nlast\r\n";
const std::string kEnd = "\r\n.\r\n";
const std::string kQuit = "QUIT\r\n";

CSmtpMessage TestMessage() {
  CSmtpMessage message;
  message.from = "sentinel@x.test";
  message.subject = "Test";
  message.body = kBody;
  message.AddRecipients(kTo);
  return message;
}

std::string WholeMail() {
  return Helo() + kMail + kRcpts + kData + kHeader + kStuffedBody + kEnd;
}

struct Replies {
  std::string rcpt1 = "250 ok\r\n";
  std::string data = "354 go ahead\r\n";
  std::string end = "250 queued\r\n";
  std::string quit = "221 bye\r\n";
};

// A server that plays the whole dialogue for the two recipients.
ServerScript Dialogue(const Replies& r = {}) {
  return {Say("220 mail.x.test ready\r\n"),
          AwaitLine(),
          Say("250 hello\r\n"),  // HELO
          AwaitLine(),
          Say("250 ok\r\n"),  // MAIL
          AwaitLine(),
          Say(r.rcpt1),  // RCPT
          AwaitLine(),
          Say("250 ok\r\n"),  // RCPT
          AwaitLine(),
          Say(r.data),  // DATA
          AwaitData(),
          Say(r.end),  // end of data
          AwaitLine(),
          Say(r.quit)};  // QUIT
}

// The whole dialogue with another greeting, or another reply to HELO.
template <typename... Steps>
ServerScript WithGreeting(Steps... steps) {
  ServerScript script = Dialogue();
  script.erase(script.begin());
  script.insert(script.begin(), {steps...});
  return script;
}
template <typename... Steps>
ServerScript WithHelo(Steps... steps) {
  ServerScript script = Dialogue();
  script.erase(script.begin() + 2);
  script.insert(script.begin() + 2, {steps...});
  return script;
}

class SmtpDialogueTest : public ::testing::Test {
 protected:
  SmtpContext Context(uint32_t waitMs) {
    SmtpContext context{&m_pump, &m_clock, {}, test::FixedMessageId};
    context.timeouts = {waitMs, waitMs, waitMs, waitMs, waitMs, waitMs, waitMs, waitMs, waitMs};
    return context;
  }

  test::ScopedTimeZone m_zone{"UTC0"};
  test::TestClock m_clock{1'700'000'000};
  test::CountingPump m_pump;
  test::RecordingBoxes m_boxes;
};

struct DialogueCase {
  const char* name;
  ServerScript script;
  bool sent;
  std::string box;         // the error after "Failed to send email\n\n"; empty: no box
  std::string atBox;       // what the server had received when the box came up
  std::string transcript;  // everything the server received
  uint32_t waitMs = 5000;  // every time-out of the client
};

TEST_F(SmtpDialogueTest, ScriptedServers) {
  const std::vector<DialogueCase> cases = {
      {"normal dialogue", Dialogue(), true, "", "", WholeMail() + kQuit},
      // A reply is read up to the line end of its final line, however its
      // bytes arrive.
      {"greeting a byte at a time", WithGreeting(Trickle("220 mail.x.test ready\r\n", 2)), true, "", "",
       WholeMail() + kQuit},
      {"multi-line greeting in separate packets",
       WithGreeting(Say("220-mail.x.test first line\r\n"), Pause(50), Say("220-second line\r\n"), Pause(50),
                    Say("220 last line\r\n")),
       true, "", "", WholeMail() + kQuit},
      {"greeting line ending in a bare line feed", WithGreeting(Say("220 ready\n")), true, "", "",
       WholeMail() + kQuit},
      {"multi-line reply to HELO, a line per packet",
       WithHelo(Say("250-mail.x.test\r\n"), Pause(50), Say("250-SIZE 10240000\r\n"), Pause(50),
                Say("250 HELP\r\n")),
       true, "", "", WholeMail() + kQuit},
      {"multi-line reply to HELO cut inside a line",
       WithHelo(Say("250-mail.x.test\r\n25"), Pause(50), Say("0-8BITMIME\r"), Pause(50),
                Say("\n250 HELP\r\n")),
       true, "", "", WholeMail() + kQuit},
      // The code is that of the final line.
      {"multi-line reply whose final line refuses",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(),
        Say("250-checking\r\n550 sender refused\r\n"), AwaitLine(), Say("221 bye\r\n")},
       false,
       "SMTP server error\n\nThe server said: 250-checking 550 sender refused",
       Helo() + kMail,
       Helo() + kMail + kQuit},
      // The step's time-out covers the whole reply, not each of its bytes.
      {"greeting trickling past its time-out",
       WithGreeting(Trickle("220 " + std::string(40, 'x') + "\r\n", 30)), false,
       "no answer from the server within 300 ms (after connecting); the port may expect STARTTLS (587) or "
       "TLS (465)",
       "", "", 300},
      // An endless line: bounded, then failed.
      {"endless greeting line",
       {Say(std::string(70'000, '2'))},
       false,
       "the server's reply did not end within 64 KiB (after connecting)\n\nThe server said: " +
           std::string(kMaxSmtpReplyText, '2'),
       "",
       ""},
      {"endless reply to MAIL",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say(std::string(70'000, 'x')),
        AwaitLine(), HangUp()},
       false,
       "the server's reply did not end within 64 KiB (after MAIL FROM)\n\nThe server said: " +
           std::string(kMaxSmtpReplyText, 'x'),
       Helo() + kMail,
       Helo() + kMail + kQuit},
      {"refused recipient goes on to DATA", Dialogue({.rcpt1 = "550 no such user\r\n"}), true, "", "",
       WholeMail() + kQuit},
      // The connection stays open through the box; QUIT comes after it.
      {"DATA answered with another code",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), Say("503 bad sequence\r\n"),
        AwaitLine(), Say("221 bye\r\n")},
       false,
       "SMTP server not ready for data\n\nThe server said: 503 bad sequence",
       Helo() + kMail + kRcpts + kData,
       Helo() + kMail + kRcpts + kData + kQuit},
      {"MAIL refused",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("550 sender refused\r\n"),
        AwaitLine(), Say("221 bye\r\n")},
       false,
       "SMTP server error\n\nThe server said: 550 sender refused",
       Helo() + kMail,
       Helo() + kMail + kQuit},
      {"HELO refused",
       {Say("220 ready\r\n"), AwaitLine(), Say("501 who are you\r\n")},
       false,
       "SMTP server error\n\nThe server said: 501 who are you",
       Helo(),
       Helo()},
      {"greeting with another code",
       {Say("554 go away\r\n")},
       false,
       "SMTP server not available\n\nThe server said: 554 go away",
       "",
       ""},
      {"server closes instead of greeting",
       {HangUp()},
       false,
       "the server closed the connection (after connecting)",
       "",
       ""},
      // 421 is the server's own "not now", at any step.
      {"busy at the greeting",
       {Say("421 mail.x.test too busy\r\n")},
       false,
       "the server is busy (421 mail.x.test too busy)",
       "",
       ""},
      {"busy after MAIL",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("421 shutting down\r\n")},
       false,
       "the server is busy (421 shutting down)",
       Helo() + kMail,
       Helo() + kMail + kQuit},
      {"server closes instead of answering MAIL",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), HangUp()},
       false,
       "the server closed the connection (after MAIL FROM)",
       Helo() + kMail,
       Helo() + kMail},
      {"server closes instead of answering DATA",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), HangUp()},
       false,
       "the server closed the connection (after DATA)",
       Helo() + kMail + kRcpts + kData,
       Helo() + kMail + kRcpts + kData},
      // The mail went through, yet the send counts as failed.
      {"QUIT answered with another code", Dialogue({.quit = "250 what\r\n"}), false,
       "SMTP server didn't terminate session\n\nThe server said: 250 what", WholeMail() + kQuit,
       WholeMail() + kQuit},
      {"end of data refused", Dialogue({.end = "552 too much\r\n"}), false,
       "SMTP server error\n\nThe server said: 552 too much", WholeMail(), WholeMail() + kQuit},
      {"server never greets",
       {},
       false,
       "no answer from the server within 300 ms (after connecting); the port may expect STARTTLS (587) or "
       "TLS (465)",
       "",
       "",
       300},
      {"server silent after the data",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), Say("354 go\r\n"), AwaitData()},
       false,
       "no answer from the server within 300 ms (after the message)",
       WholeMail(),
       WholeMail() + kQuit,
       300},
  };

  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedSmtpServer server({c.script});
    ASSERT_TRUE(server.Start());
    m_boxes.shown.clear();
    std::string atBox;
    m_boxes.onShow = [&] { atBox = server.Received().at(0); };

    const bool sent = SendSimpleMail("127.0.0.1", kTo, "sentinel@x.test", "Test", kBody, m_boxes,
                                     Context(c.waitMs), server.port());

    EXPECT_EQ(sent, c.sent);
    const std::vector<std::string> received = server.Finish();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], c.transcript);
    if (c.box.empty()) {
      EXPECT_TRUE(m_boxes.shown.empty());
    } else {
      ASSERT_EQ(m_boxes.shown.size(), 1u);
      EXPECT_EQ(m_boxes.shown[0].text, "Failed to send email\n\n" + c.box);
      EXPECT_EQ(m_boxes.shown[0].buttons, MessageButtons::Ok);
      EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Error);
      EXPECT_EQ(atBox, c.atBox);
    }
  }
}

TEST(TestMailTimeouts, EachStepWaitsAtMostThirtySeconds) {
  const SmtpTimeouts capped = TestMailTimeouts(SmtpTimeouts{});
  for (const uint32_t wait :
       {capped.connectMs, capped.greetingMs, capped.heloMs, capped.mailMs, capped.rcptMs, capped.dataMs,
        capped.blockMs, capped.endOfDataMs, capped.quitMs})
    EXPECT_EQ(wait, 30'000u);
  // Shorter ones stay.
  const SmtpTimeouts shorter = TestMailTimeouts({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(shorter.connectMs, 1u);
  EXPECT_EQ(shorter.quitMs, 9u);
}

// The test mail against a server that stops answering at each point of the
// dialogue: the reason names the wait and the step, and a port of the other
// kind of encryption adds which ports expect what.
TEST_F(SmtpDialogueTest, TestMailStallsNameTheStepLeftUnanswered) {
  struct NoKeyring final : PasswordKeyring {
    Lookup Find(const std::string&, const std::string&) override { return {}; }
    bool Store(const std::string&, const std::string&, const std::string&, std::string&) override {
      return false;
    }
  };
  const test::ServerStep ehloReply = Say("250-mail.x.test\r\n250 STARTTLS\r\n");
  struct Case {
    const char* name;
    int32_t security;
    ServerScript script;
    std::string error;  // whole, or its start when `hint` is also given
    bool hint;
  };
  const std::string hint = kPortHint;
  const std::vector<Case> cases = {
      {"plain, never greets",
       0,
       {},
       "no answer from the server within 300 ms (after connecting)" + hint,
       false},
      {"STARTTLS against a port that waits for a handshake",
       1,
       {},
       "no answer from the server within 300 ms (after connecting)" + hint,
       false},
      {"STARTTLS, silent after EHLO",
       1,
       {Say("220 ready\r\n"), AwaitLine()},
       "no answer from the server within 300 ms (after EHLO)",
       false},
      {"STARTTLS, no handshake after its go-ahead",
       1,
       {Say("220 ready\r\n"), AwaitLine(), ehloReply, AwaitLine(), Say("220 go ahead\r\n")},
       "no answer from the server within 300 ms (after STARTTLS)",
       false},
      {"STARTTLS refused",
       1,
       {Say("220 ready\r\n"), AwaitLine(), ehloReply, AwaitLine(), Say("454 TLS not available\r\n")},
       "SMTP server refused STARTTLS\n\nThe server said: 454 TLS not available",
       false},
      {"plain, silent after MAIL",
       0,
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine()},
       "no answer from the server within 300 ms (after MAIL FROM)",
       false},
      // Two recipients, then DATA.
      {"plain, silent after DATA",
       0,
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine()},
       "no answer from the server within 300 ms (after DATA)",
       false},
      {"plain, silent after the message",
       0,
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), Say("354 go\r\n"), AwaitData()},
       "no answer from the server within 300 ms (after the message)",
       false},
      {"TLS, no answer to the handshake",
       2,
       {},
       "no answer from the server within 300 ms (after connecting)",
       false},
      {"TLS against a plain port",
       2,
       {Say("220 ready\r\n")},
       "The TLS connection to 127.0.0.1 failed: the TLS handshake failed",
       true},
  };
  NoKeyring keyring;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedSmtpServer server({c.script});
    ASSERT_TRUE(server.Start());
    MonitorSettings settings;
    settings.SmtpServer.Set("127.0.0.1:" + std::to_string(server.port()));
    settings.SmtpSecurity.store(c.security);
    settings.EmailAddress.Set(kTo);
    settings.SenderEmail.Set("sentinel@x.test");
    const MailOutcome outcome = SendTestMail(settings, {}, keyring, Context(300));
    EXPECT_FALSE(outcome.sent);
    if (c.hint) {
      EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << outcome.error;
      EXPECT_TRUE(outcome.error.ends_with(hint)) << outcome.error;
    } else {
      EXPECT_EQ(outcome.error, c.error);
    }
    server.Finish();
  }
}

// Accepts one mail for the given number of recipients.
ServerScript Accepting(int recipients) {
  ServerScript script = {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(),
                         Say("250 ok\r\n")};
  for (int i = 0; i < recipients; ++i) script.insert(script.end(), {AwaitLine(), Say("250 ok\r\n")});
  script.insert(script.end(), {AwaitLine(), Say("354 go\r\n"), AwaitData(), Say("250 queued\r\n"),
                               AwaitLine(), Say("221 bye\r\n")});
  return script;
}

struct AddressCase {
  const char* name;
  std::string from;
  std::string to;
  std::string refusal;  // the error after "Failed to send email\n\n"; empty: the mail goes
  std::vector<std::string> envelopeTo = {};
  std::string toHeader = {};
};

// Senders and recipients go into commands and header lines as they stand, so
// one that would end a line, end the data or add to a command is refused
// before a byte is sent. Well-formed ones go out exactly as they always did.
TEST_F(SmtpDialogueTest, SendersAndRecipientsThatWouldRewriteTheDialogueAreRefused) {
  const std::string nul(1, '\0');
  const std::vector<AddressCase> cases = {
      {"plain addresses", "sentinel@x.test", "ann@x.test", "", {"ann@x.test"}, "<ann@x.test>"},
      {"names with blanks, quotes and dots",
       "first.last+watch@x.test",
       "\"Ann Lee\" <ann.lee@x.test>;Bob <bob@x.test>",
       "",
       {"ann.lee@x.test", "bob@x.test"},
       "\"Ann Lee\" <ann.lee@x.test>,Bob <bob@x.test>"},
      {"brackets without a name, a tab and a byte above 127 in a name",
       "sentinel@x.test",
       "<ann@x.test>;Zo\xc3\xab\tK <zoe@x.test>",
       "",
       {"ann@x.test", "zoe@x.test"},
       "<ann@x.test>,Zo\xc3\xab\tK <zoe@x.test>"},

      {"CR LF in the sender", "sentinel@x.test\r\nRCPT TO: <evil@x.test>", "ann@x.test",
       "The sender address contains a carriage return"},
      {"LF in the sender", "sentinel@x.test\nRCPT TO: <evil@x.test>", "ann@x.test",
       "The sender address contains a line feed"},
      {"NUL in the sender", "sentinel@x.test" + nul + "evil", "ann@x.test",
       "The sender address contains a zero byte"},
      {"bare '<' in the sender", "<sentinel@x.test", "ann@x.test",
       "The sender address contains an angle bracket"},
      {"'>' and a parameter in the sender", "sentinel@x.test> SIZE=1", "ann@x.test",
       "The sender address contains an angle bracket"},
      {"CR LF in a plain recipient", "sentinel@x.test", "ann@x.test\r\nRCPT TO: evil@x.test",
       "The address of recipient 1 contains a carriage return"},
      {"LF in the second recipient's address", "sentinel@x.test", "ann@x.test;Bob <bob@x.test\n>",
       "The address of recipient 2 contains a line feed"},
      {"NUL in a recipient", "sentinel@x.test", "ann@x.test" + nul + "evil.test",
       "The address of recipient 1 contains a zero byte"},
      {"bare '>' in a recipient", "sentinel@x.test", "ann@x.test> NOTIFY=NEVER",
       "The address of recipient 1 contains an angle bracket"},
      {"bare '<' in a recipient", "sentinel@x.test", "ann@x.test;Bob <bob@x.test",
       "The recipient list has a \"<\" without a \">\" after it"},
      {"bare '<' before an injected command", "sentinel@x.test", "ann@x.test>\r\nRCPT TO: <evil@x.test",
       "The recipient list has a \"<\" without a \">\" after it"},
      {"CR LF and headers in a name", "sentinel@x.test",
       "Ann\r\nBcc: evil@x.test\r\nX-Injected: 1\r\n <ann@x.test>",
       "The name of recipient 1 contains a carriage return"},
      {"CR LF \".\" CR LF in a name", "sentinel@x.test",
       "ann@x.test;Bob\r\n.\r\nMAIL From: <forged@x.test>\r\n <bob@x.test>",
       "The name of recipient 2 contains a carriage return"},
      {"LF alone in a name", "sentinel@x.test", "Bob\nBcc: evil@x.test <bob@x.test>",
       "The name of recipient 1 contains a line feed"},
  };

  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedSmtpServer server({Accepting(static_cast<int>(c.envelopeTo.size()))});
    ASSERT_TRUE(server.Start());
    m_boxes.shown.clear();

    const bool sent =
        SendSimpleMail("127.0.0.1", c.to, c.from, "Test", kBody, m_boxes, Context(5000), server.port());

    if (!c.refusal.empty()) {
      EXPECT_FALSE(sent);
      ASSERT_EQ(m_boxes.shown.size(), 1u);
      EXPECT_EQ(m_boxes.shown[0].text, "Failed to send email\n\n" + c.refusal);
      EXPECT_TRUE(server.Received().empty()) << "no connection, not a byte";
      continue;
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(m_boxes.shown.empty());
    std::string rcpts;
    for (const std::string& address : c.envelopeTo) rcpts += "RCPT TO: <" + address + ">\r\n";
    const std::string header = "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nFrom: " + c.from +
                               "\r\nTo: " + c.toHeader +
                               "\r\nSubject: Test\r\nMessage-ID: <m1@x.test>\r\nX-Mailer: <RS Mail>\r\n\r\n";
    EXPECT_EQ(server.Finish().at(0), Helo() + "MAIL From: <" + c.from + ">\r\n" + rcpts + kData + header +
                                         kStuffedBody + kEnd + kQuit);
  }
}

// A mailer used on its own refuses such a message after HELO, before MAIL.
TEST_F(SmtpDialogueTest, SendMailRefusesARecipientBeforeMail) {
  test::ScriptedSmtpServer server({Accepting(1)});
  ASSERT_TRUE(server.Start());
  {
    CSmtpMailer mailer("127.0.0.1", server.port(), Context(5000));
    CSmtpMessage message = TestMessage();
    message.AddRecipient("carl@x.test", "Carl\r\n.\r\n");
    ASSERT_TRUE(mailer.Connect());
    EXPECT_FALSE(mailer.SendMail(message));
    EXPECT_EQ(mailer.GetLastErrorText(), "The name of recipient 3 contains a carriage return");
    EXPECT_EQ(message.header, "") << "nothing prepared";
  }
  EXPECT_EQ(server.Finish().at(0), Helo() + kQuit);
}

// Everything after DATA goes out with CR LF line ends only and a dot before
// every line that begins with one, in the header block as in the body.
class DottedHeaderMailer final : public CSmtpMailer {
 public:
  using CSmtpMailer::CSmtpMailer;
  bool PrepareMessage(CSmtpMessage& message) override {
    if (!CSmtpMailer::PrepareMessage(message)) return false;
    message.header.insert(message.header.size() - 2, "X-Trace: one\n.two\r\n.\r\n");
    return true;
  }
};

TEST_F(SmtpDialogueTest, TheDataHasCrLfLineEndsAndStuffedDotsThroughout) {
  test::ScriptedSmtpServer server({Accepting(1)});
  ASSERT_TRUE(server.Start());
  {
    DottedHeaderMailer mailer("127.0.0.1", server.port(), Context(5000));
    CSmtpMessage message;
    message.from = "sentinel@x.test";
    message.subject = "Test";
    message.AddRecipient("ann@x.test");
    message.body = "Title\n\n.\n.hidden\rlast\n.";
    ASSERT_TRUE(mailer.Connect());
    ASSERT_TRUE(mailer.SendMail(message));
    EXPECT_EQ(message.body, "Title\n\n.\n.hidden\rlast\n.\r\n") << "the text itself is unchanged";
    EXPECT_TRUE(mailer.Disconnect());
  }
  const std::string transcript = server.Finish().at(0);
  EXPECT_FALSE(test::HasBareLineEnd(transcript)) << transcript;
  const size_t data = transcript.find(kData);
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(transcript.substr(data + kData.size()),
            "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
            "From: sentinel@x.test\r\n"
            "To: <ann@x.test>\r\n"
            "Subject: Test\r\n"
            "Message-ID: <m1@x.test>\r\n"
            "X-Mailer: <RS Mail>\r\n"
            "X-Trace: one\r\n"
            "..two\r\n"
            "..\r\n"
            "\r\n"
            "Title\r\n\r\n..\r\n..hidden\r\nlast\r\n..\r\n" +
                kEnd + kQuit);
}

TEST_F(SmtpDialogueTest, TheWaitsRunThePump) {
  // Silence first: the client waits in slices and pumps between them.
  test::ScriptedSmtpServer silent(std::vector<ServerScript>(1));  // never says a word
  ASSERT_TRUE(silent.Start());
  EXPECT_FALSE(SendSimpleMail("127.0.0.1", kTo, "sentinel@x.test", "Test", kBody, m_boxes, Context(400),
                              silent.port()));
  EXPECT_GE(m_pump.calls, 3);

  // A slow greeting is waited for, pumping, and the mail still goes.
  m_pump.calls = 0;
  ServerScript slow = Dialogue();
  slow.insert(slow.begin(), test::Pause(300));
  test::ScriptedSmtpServer server({slow});
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(SendSimpleMail("127.0.0.1", kTo, "sentinel@x.test", "Test", kBody, m_boxes, Context(5000),
                             server.port()));
  EXPECT_GE(m_pump.calls, 2);
  EXPECT_EQ(server.Finish().at(0), WholeMail() + kQuit);
}

TEST_F(SmtpDialogueTest, AQuitEndsTheWaitWithoutABox) {
  // Long time-outs: only the pump's answer can end these waits soon.
  test::ScriptedSmtpServer silent(std::vector<ServerScript>(1));  // never says a word
  ASSERT_TRUE(silent.Start());
  m_pump.answer = [this] { return m_pump.calls < 3; };
  EXPECT_FALSE(SendSimpleMail("127.0.0.1", kTo, "sentinel@x.test", "Test", kBody, m_boxes, Context(60'000),
                              silent.port()));
  EXPECT_EQ(m_pump.calls, 3);
  EXPECT_TRUE(m_boxes.shown.empty());

  // Quitting while the end of data is awaited: QUIT is still said, not waited for.
  ServerScript script = Dialogue();
  script.resize(script.size() - 3);  // silent after the data
  test::ScriptedSmtpServer server({script});
  ASSERT_TRUE(server.Start());
  m_pump.answer = [&server] { return server.Received().at(0).find(kEnd) == std::string::npos; };
  {
    CSmtpMailer mailer("127.0.0.1", server.port(), Context(60'000));
    CSmtpMessage message = TestMessage();
    ASSERT_TRUE(mailer.Connect());
    EXPECT_FALSE(mailer.SendMail(message));
    EXPECT_TRUE(mailer.WasCancelled());
    EXPECT_EQ(mailer.GetLastErrorText(), "the connection failed (after the message)");
  }
  EXPECT_EQ(server.Finish().at(0), WholeMail() + kQuit);
}

// A login never goes out unencrypted: without a security there is no
// connection at all, and a server that offers no STARTTLS hears nothing
// after EHLO.
TEST_F(SmtpDialogueTest, NothingOfTheMailOrTheLoginGoesOutInTheClear) {
  const std::string ehlo = "EHLO" + Helo().substr(4);
  ServerScript noStartTls = {Say("220 ready\r\n"), AwaitLine(),
                             Say("250-mail.x.test\r\n250-AUTH PLAIN\r\n250 HELP\r\n")};
  struct Case {
    const char* name;
    SmtpLogin login;
    std::string transcript;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"login without security", {SmtpSecurity::None, "ann", "secret"}, "", kLoginNeedsEncryption},
      {"STARTTLS not offered",
       {SmtpSecurity::StartTls, "ann", "secret"},
       ehlo,
       std::string(kNoStartTls) + "\n\nThe server said: 250-mail.x.test 250-AUTH PLAIN 250 HELP"},
      {"STARTTLS not offered, no login",
       {SmtpSecurity::StartTls, "", ""},
       ehlo,
       std::string(kNoStartTls) + "\n\nThe server said: 250-mail.x.test 250-AUTH PLAIN 250 HELP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedSmtpServer server({noStartTls});
    ASSERT_TRUE(server.Start());
    const MailOutcome outcome = DeliverMail({"127.0.0.1", server.port()}, c.login, kTo, "sentinel@x.test",
                                            "Test", kBody, Context(5000));
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.error, c.error);
    if (c.transcript.empty()) {
      EXPECT_TRUE(server.Received().empty()) << "no connection";
    } else {
      EXPECT_EQ(server.Finish().at(0), c.transcript);
    }
  }
}

TEST_F(SmtpDialogueTest, MailerStepsOnTheirOwn) {
  test::ScriptedSmtpServer server(
      {{Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("221 bye\r\n")}});
  ASSERT_TRUE(server.Start());
  CSmtpMailer mailer("127.0.0.1", server.port(), Context(5000));
  ASSERT_TRUE(mailer.Connect());
  EXPECT_TRUE(mailer.IsConnected());
  // Already connected: no second greeting, no second HELO.
  EXPECT_TRUE(mailer.Connect());

  CSmtpMessage message;
  message.from = "sentinel@x.test";
  message.body = "text";
  EXPECT_FALSE(mailer.SendMail(message));
  EXPECT_EQ(mailer.GetLastErrorText(), "No Recipients");
  EXPECT_EQ(message.body, "text");

  EXPECT_TRUE(mailer.Disconnect());
  EXPECT_FALSE(mailer.IsConnected());
  EXPECT_TRUE(mailer.Disconnect());
  EXPECT_EQ(server.Finish().at(0), Helo() + kQuit);
}

TEST_F(SmtpDialogueTest, ARefusedRecipientLeavesItsTextBehind) {
  test::ScriptedSmtpServer server({Dialogue({.rcpt1 = "550 no such user\r\n"})});
  ASSERT_TRUE(server.Start());
  CSmtpMailer mailer("127.0.0.1", server.port(), Context(5000));
  CSmtpMessage message = TestMessage();
  ASSERT_TRUE(mailer.Connect());
  EXPECT_TRUE(mailer.SendMail(message));
  EXPECT_EQ(mailer.GetLastErrorText(), "SMTP server error\n\nThe server said: 550 no such user");
  EXPECT_EQ(message.body, kBody + "\r\n");
  EXPECT_EQ(message.date, 1'700'000'000);
  EXPECT_TRUE(mailer.Disconnect());
  EXPECT_EQ(server.Finish().at(0), WholeMail() + kQuit);
}

TEST_F(SmtpDialogueTest, ConnectFailures) {
  // Bound but not listening: the port is ours and refuses connections.
  const int closedFd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closedFd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(closedFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(closedFd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int refusingPort = ntohs(address.sin_port);

  const std::string connectText =
      "Unable to connect to mail server\n\nPlease check that your SMTP server name is correct";
  for (const char* host : {"127.0.0.1", "localhost", ""}) {
    CSmtpMailer mailer(host, refusingPort, Context(2000));
    EXPECT_FALSE(mailer.Connect()) << host;
    EXPECT_FALSE(mailer.IsConnected());
    EXPECT_EQ(mailer.GetLastErrorText(), connectText) << host;
  }
  close(closedFd);

  EXPECT_FALSE(SendSimpleMail("127.0.0.1", kTo, "sentinel@x.test", "Test", kBody, m_boxes, Context(2000),
                              refusingPort));
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "Failed to send email\n\n" + connectText);
}

TEST_F(SmtpDialogueTest, AHostNameIsResolvedAndConnected) {
  test::ScriptedSmtpServer server(
      {{Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("221 bye\r\n")}});
  ASSERT_TRUE(server.Start());
  CSmtpMailer mailer("localhost", server.port(), Context(5000));
  ASSERT_TRUE(mailer.Connect()) << mailer.GetLastErrorText();
  EXPECT_TRUE(mailer.Disconnect());
  EXPECT_EQ(server.Finish().at(0), Helo() + kQuit);
}

}  // namespace
}  // namespace rs
