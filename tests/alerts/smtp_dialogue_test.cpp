#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alerts/smtp_mailer.h"
#include "mail_test_support.h"
#include "scripted_smtp_server.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::AwaitData;
using test::AwaitLine;
using test::HangUp;
using test::Say;
using test::ServerScript;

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
    "Date: Tue, 14 Nov 23 22:13:20 UTC\r\n"
    "From: sentinel@x.test\r\n"
    "To: <ann@x.test>,Bob <bob@x.test>\r\n"
    "Subject: Test\r\n"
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

class SmtpDialogueTest : public ::testing::Test {
 protected:
  SmtpContext Context(uint32_t waitMs) {
    SmtpContext context{&m_pump, &m_clock, {}};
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
      // One receive is one reply: the greeting's second packet answers HELO.
      {"greeting in two packets",
       {Say("220-mail.x.test first line\r\n"), AwaitLine(), Say("220 mail.x.test second line\r\n")},
       false,
       "220:SMTP server error",
       Helo(),
       Helo()},
      {"refused recipient goes on to DATA", Dialogue({.rcpt1 = "550 no such user\r\n"}), true, "", "",
       WholeMail() + kQuit},
      // The connection stays open through the box; QUIT comes after it.
      {"DATA answered with another code",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), Say("503 bad sequence\r\n"),
        AwaitLine(), Say("221 bye\r\n")},
       false,
       "503:SMTP server not ready for data",
       Helo() + kMail + kRcpts + kData,
       Helo() + kMail + kRcpts + kData + kQuit},
      {"MAIL refused",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("550 sender refused\r\n"),
        AwaitLine(), Say("221 bye\r\n")},
       false,
       "550:SMTP server error",
       Helo() + kMail,
       Helo() + kMail + kQuit},
      {"HELO refused",
       {Say("220 ready\r\n"), AwaitLine(), Say("501 who are you\r\n")},
       false,
       "501:SMTP server error",
       Helo(),
       Helo()},
      {"greeting with another code", {Say("554 go away\r\n")}, false, "Server didn't respond.", "", ""},
      {"server closes instead of greeting", {HangUp()}, false, "Server didn't respond.", "", ""},
      {"server closes instead of answering MAIL",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), HangUp()},
       false,
       "0:SMTP server error",
       Helo() + kMail,
       Helo() + kMail},
      {"server closes instead of answering DATA",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), HangUp()},
       false,
       "0:SMTP server not ready for data",
       Helo() + kMail + kRcpts + kData,
       Helo() + kMail + kRcpts + kData},
      // The mail went through, yet the send counts as failed.
      {"QUIT answered with another code", Dialogue({.quit = "250 what\r\n"}), false,
       "250:SMTP server didn't terminate session", WholeMail() + kQuit, WholeMail() + kQuit},
      {"end of data refused", Dialogue({.end = "552 too much\r\n"}), false, "552:SMTP server error",
       WholeMail(), WholeMail() + kQuit},
      {"server never greets", {}, false, "Server didn't respond.", "", "", 300},
      {"server silent after the data",
       {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
        Say("250 ok\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(), Say("354 go\r\n"), AwaitData()},
       false,
       "Socket Error",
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
    EXPECT_EQ(mailer.GetLastErrorText(), "Socket Error");
  }
  EXPECT_EQ(server.Finish().at(0), WholeMail() + kQuit);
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
  EXPECT_EQ(mailer.GetLastErrorText(), "550:SMTP server error");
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
