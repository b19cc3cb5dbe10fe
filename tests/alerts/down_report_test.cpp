#include "alerts/down_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_test_support.h"
#include "scripted_smtp_server.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::AwaitData;
using test::AwaitLine;
using test::Say;
using test::ServerScript;

std::array<char, kHostListSize> HostList(const std::string& text) {
  std::array<char, kHostListSize> list{};
  text.copy(list.data(), list.size() - 1);
  return list;
}

// Accepts one mail for any number of recipients (two here).
ServerScript Accepting(const std::string& mailReply = "250 ok\r\n") {
  return {Say("220 ready\r\n"),  AwaitLine(), Say("250 hello\r\n"), AwaitLine(),
          Say(mailReply),        AwaitLine(), Say("250 ok\r\n"),    AwaitLine(),
          Say("250 ok\r\n"),     AwaitLine(), Say("354 go\r\n"),    AwaitData(),
          Say("250 queued\r\n"), AwaitLine(), Say("221 bye\r\n")};
}

// The body as it went over the wire, between the header block and the end.
std::string SentBody(const std::string& transcript) {
  const size_t start = transcript.find("\r\n\r\n");
  const size_t end = transcript.rfind("\r\n.\r\n");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return transcript.substr(start + 4, end - start - 4);
}

TEST(DownReportBody, SingularOrPluralAndTheListAsItStands) {
  struct Case {
    std::string title;
    std::string list;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"Ridge Sentinel", "www.a.test",
       "This is an automated message from Ridge Sentinel\n\nThe following web server is down\n\n"
       "www.a.test\n\n"},
      {"Ridge Sentinel", "www.a.test\n\nwww.b.test\n\nwww.c.test",
       "This is an automated message from Ridge Sentinel\n\nThe following web servers are down\n\n"
       "www.a.test\n\nwww.b.test\n\nwww.c.test\n\n"},
      {"Harbor Watch Pro", "a.test\n\nb.test",
       "This is an automated message from Harbor Watch Pro\n\nThe following web servers are down\n\n"
       "a.test\n\nb.test\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownReportBody(c.title, c.list), c.body);
}

class DownReportTest : public ::testing::Test {
 protected:
  DownReportTest() {
    m_settings.SmtpServer.Set("127.0.0.1");
    m_settings.EmailAddress.Set("ann@x.test;Bob <bob@x.test>");
    m_settings.SenderEmail.Set("sentinel@x.test");
    // Off on purpose: a request once made is sent all the same.
    m_settings.SendEmail = 0;
    m_context.timeouts = {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000};
  }

  test::ScopedTimeZone m_zone{"UTC0"};
  test::TestClock m_clock{1'700'000'000};
  test::CountingPump m_pump;
  test::RecordingBoxes m_boxes;
  MonitorSettings m_settings;
  MailDownList m_mailDownList;
  SmtpContext m_context{&m_pump, &m_clock, {}, test::FixedMessageId};
};

TEST_F(DownReportTest, MailsTheReportThroughTheSettings) {
  test::ScriptedSmtpServer server({Accepting()});
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(SendDownReport(m_settings, "www.a.test\n\nwww.b.test", "Ridge Sentinel", m_boxes, m_context,
                             server.port()));
  EXPECT_TRUE(m_boxes.shown.empty());
  const std::string transcript = server.Finish().at(0);
  const size_t data = transcript.find("DATA\r\n");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(transcript.substr(transcript.find("MAIL"), data - transcript.find("MAIL")),
            "MAIL From: <sentinel@x.test>\r\nRCPT TO: <ann@x.test>\r\nRCPT TO: <bob@x.test>\r\n");
  EXPECT_EQ(
      transcript.substr(data + 6),
      "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
      "From: sentinel@x.test\r\n"
      "To: <ann@x.test>,Bob <bob@x.test>\r\n"
      "Subject: Your Web Server Is Down\r\n"
      "Message-ID: <m1@x.test>\r\n"
      "X-Mailer: <RS Mail>\r\n"
      "\r\n"
      // The body's line feeds go out as CR LF.
      "This is an automated message from Ridge Sentinel\r\n\r\nThe following web servers are down\r\n\r\n"
      "www.a.test\r\n\r\nwww.b.test\r\n\r\n\r\n"
      "\r\n.\r\n"
      "QUIT\r\n");
}

// A product title from a block patched by other means, holding line ends
// and the end marker: it stays inside the one mail.
TEST_F(DownReportTest, ATitleWithLineEndsCannotEndTheData) {
  test::ScriptedSmtpServer server({Accepting()});
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(SendDownReport(m_settings, "www.a.test", "Watch\r\n.\r\nMAIL From: <forged@x.test>\n.\rX",
                             m_boxes, m_context, server.port()));
  const std::string transcript = server.Finish().at(0);
  EXPECT_FALSE(test::HasBareLineEnd(transcript)) << transcript;
  EXPECT_EQ(SentBody(transcript),
            "This is an automated message from Watch\r\n..\r\nMAIL From: <forged@x.test>\r\n..\r\nX\r\n\r\n"
            "The following web server is down\r\n\r\nwww.a.test\r\n\r\n\r\n");
  EXPECT_EQ(transcript.find("\r\n.\r\n"), transcript.rfind("\r\n.\r\n")) << "one end marker";
}

TEST_F(DownReportTest, AFailureIsShownInABox) {
  test::ScriptedSmtpServer server({Accepting("550 relaying denied\r\n")});
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(SendDownReport(m_settings, "www.a.test", "Ridge Sentinel", m_boxes, m_context, server.port()));
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text,
            "Failed to send email\n\n550:SMTP server error\n\nThe server said: 550 relaying denied");
  EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(m_boxes.shown[0].buttons, MessageButtons::Ok);
}

TEST_F(DownReportTest, ARequestDuringASendWaitsItsTurnWithItsOwnList) {
  ServerScript slow = Accepting();
  slow.insert(slow.begin(), test::Pause(300));  // so the first send is still waiting when the pump runs
  test::ScriptedSmtpServer server({slow, Accepting()});
  ASSERT_TRUE(server.Start());
  DownReportSender sender(m_settings, m_mailDownList, "Ridge Sentinel", m_boxes, m_context, server.port());

  int depth = 0;
  int deepest = 0;
  bool requested = false;
  m_pump.answer = [&] {
    ++depth;
    deepest = std::max(deepest, depth);
    if (!requested) {
      requested = true;
      EXPECT_TRUE(sender.Sending());
      m_mailDownList.Put(HostList("www.b.test\n\nwww.c.test"));
      sender.OnReportRequest();  // must come back at once
      // The next pass's list must not replace the one just requested.
      m_mailDownList.Put(HostList("www.z.test"));
      // Settings are read when each report is handled.
      m_settings.SenderEmail.Set("watch@x.test");
    }
    --depth;
    return true;
  };

  m_mailDownList.Put(HostList("www.a.test"));
  sender.OnReportRequest();

  EXPECT_TRUE(requested);
  EXPECT_EQ(deepest, 1);
  EXPECT_FALSE(sender.Sending());
  EXPECT_TRUE(m_boxes.shown.empty());
  const std::vector<std::string> received = server.Finish();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(SentBody(received[0]),
            "This is an automated message from Ridge Sentinel\r\n\r\nThe following web server is down\r\n\r\n"
            "www.a.test\r\n\r\n\r\n");
  EXPECT_EQ(
      SentBody(received[1]),
      "This is an automated message from Ridge Sentinel\r\n\r\nThe following web servers are down\r\n\r\n"
      "www.b.test\r\n\r\nwww.c.test\r\n\r\n\r\n");
  EXPECT_NE(received[0].find("MAIL From: <sentinel@x.test>"), std::string::npos);
  EXPECT_NE(received[1].find("MAIL From: <watch@x.test>"), std::string::npos);
}

TEST_F(DownReportTest, ARequestWhileTheFailureBoxIsOpenComesAfterIt) {
  test::ScriptedSmtpServer server({Accepting("550 relaying denied\r\n"), Accepting()});
  ASSERT_TRUE(server.Start());
  DownReportSender sender(m_settings, m_mailDownList, "Ridge Sentinel", m_boxes, m_context, server.port());
  m_boxes.onShow = [&] {
    if (m_boxes.shown.size() > 1) return;
    m_mailDownList.Put(HostList("www.b.test"));
    sender.OnReportRequest();
    EXPECT_EQ(server.Received().size(), 1u);
  };

  m_mailDownList.Put(HostList("www.a.test"));
  sender.OnReportRequest();

  ASSERT_EQ(m_boxes.shown.size(), 1u);
  const std::vector<std::string> received = server.Finish();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(SentBody(received[1]).find("www.b.test\r\n\r\n"), std::string::npos);
}

TEST_F(DownReportTest, AQuitDuringASendEndsItQuietly) {
  test::ScriptedSmtpServer server({{}, Accepting()});  // the first server never greets
  ASSERT_TRUE(server.Start());
  m_context.timeouts.greetingMs = 60'000;
  DownReportSender sender(m_settings, m_mailDownList, "Ridge Sentinel", m_boxes, m_context, server.port());
  m_pump.answer = [&] {
    if (m_pump.calls == 1) sender.OnReportRequest();  // queued, then dropped
    return m_pump.calls < 3;
  };

  m_mailDownList.Put(HostList("www.a.test"));
  sender.OnReportRequest();

  EXPECT_TRUE(sender.Quitting());
  EXPECT_EQ(m_pump.calls, 3);
  EXPECT_TRUE(m_boxes.shown.empty());
  sender.OnReportRequest();
  EXPECT_EQ(m_pump.calls, 3);
  EXPECT_EQ(server.Received().size(), 1u);
}

// The exit path stops the reports: a request that comes after it began sends
// nothing, however quickly the server would answer.
TEST_F(DownReportTest, NoReportStartsOnceTheExitPathHasBegun) {
  test::ScriptedSmtpServer server({Accepting()});
  ASSERT_TRUE(server.Start());
  DownReportSender sender(m_settings, m_mailDownList, "Ridge Sentinel", m_boxes, m_context, server.port());
  sender.StopReports();
  m_mailDownList.Put(HostList("www.a.test"));
  sender.OnReportRequest();
  EXPECT_TRUE(sender.Quitting());
  EXPECT_FALSE(sender.Sending());
  EXPECT_EQ(m_pump.calls, 0);
  EXPECT_TRUE(m_boxes.shown.empty());
  EXPECT_TRUE(server.Received().empty()) << "no connection, not a byte";
}

// The exit path begins inside a send (the window's close is handled in the
// send's pump): the send gives up quietly and the request queued during it
// never starts.
TEST_F(DownReportTest, AnExitDuringASendDropsWhatIsQueued) {
  ServerScript slow = Accepting();
  slow.insert(slow.begin(), test::Pause(200));
  test::ScriptedSmtpServer server({slow, Accepting()});
  ASSERT_TRUE(server.Start());
  DownReportSender sender(m_settings, m_mailDownList, "Ridge Sentinel", m_boxes, m_context, server.port());
  m_pump.answer = [&] {
    if (m_pump.calls == 1) {
      m_mailDownList.Put(HostList("www.b.test"));
      sender.OnReportRequest();  // queued behind the send
      sender.StopReports();
    }
    return true;  // the window's own pump has not noticed yet
  };

  m_mailDownList.Put(HostList("www.a.test"));
  sender.OnReportRequest();

  EXPECT_EQ(m_pump.calls, 1);
  EXPECT_FALSE(sender.Sending());
  EXPECT_TRUE(m_boxes.shown.empty());
  const std::vector<std::string> received = server.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].find("DATA"), std::string::npos) << received[0];
}

// The server, protection and login a report goes out with, from the
// settings and the keyring.
TEST(MailAccountOf, ServerSecurityAndTheKeyringsPassword) {
  struct Keyring final : PasswordKeyring {
    Lookup::Kind kind = Lookup::Kind::Found;
    std::vector<std::string> asked;
    Lookup Find(const std::string& server, const std::string& user) override {
      asked.push_back(server + "|" + user);
      return {kind, kind == Lookup::Kind::Found ? "pw" : "",
              kind == Lookup::Kind::Unavailable ? "none here" : ""};
    }
    bool Store(const std::string&, const std::string&, const std::string&, std::string&) override {
      return false;
    }
  };
  struct Case {
    std::string server;
    int32_t security;
    std::string user;
    PasswordKeyring::Lookup::Kind kind;
    bool ok;
    SmtpServerAddress address;
    SmtpSecurity expected;
    std::string password;
    std::string error;
    std::vector<std::string> asked;
  };
  using Kind = PasswordKeyring::Lookup::Kind;
  const std::vector<Case> cases = {
      // The plain dialogue: the caller's port, no keyring.
      {"mail.x.test", 0, "", Kind::Found, true, {"mail.x.test", 2525}, SmtpSecurity::None, "", "", {}},
      {"mail.x.test:26", 0, "", Kind::Found, true, {"mail.x.test", 26}, SmtpSecurity::None, "", "", {}},
      // No port: the mailer takes 587 or 465.
      {"mail.x.test",
       1,
       "ann",
       Kind::Found,
       true,
       {"mail.x.test", 0},
       SmtpSecurity::StartTls,
       "pw",
       "",
       {"mail.x.test|ann"}},
      {"[2001:db8::1]:465",
       2,
       "ann",
       Kind::Found,
       true,
       {"2001:db8::1", 465},
       SmtpSecurity::Tls,
       "pw",
       "",
       {"2001:db8::1|ann"}},
      {"mail.x.test", 2, "", Kind::Found, true, {"mail.x.test", 0}, SmtpSecurity::Tls, "", "", {}},
      // Another stored value counts as none; the mailer refuses the login.
      {"mail.x.test", 7, "ann", Kind::Found, true, {"mail.x.test", 2525}, SmtpSecurity::None, "", "", {}},
      {"mail.x.test:587",
       1,
       "ann",
       Kind::Missing,
       false,
       {"mail.x.test", 587},
       SmtpSecurity::StartTls,
       "",
       "The keyring holds no mail password for ann at mail.x.test",
       {"mail.x.test|ann"}},
      {"mail.x.test",
       1,
       "ann",
       Kind::Unavailable,
       false,
       {"mail.x.test", 0},
       SmtpSecurity::StartTls,
       "",
       "none here",
       {"mail.x.test|ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + std::to_string(c.security) + " " + c.user);
    MonitorSettings settings;
    settings.SmtpServer.Set(c.server);
    settings.SmtpSecurity.store(c.security);
    settings.SmtpUser.Set(c.user);
    Keyring keyring;
    keyring.kind = c.kind;
    MailAccount account;
    std::string error;
    EXPECT_EQ(MailAccountOf(settings, &keyring, 2525, account, error), c.ok);
    EXPECT_EQ(account.server.host, c.address.host);
    EXPECT_EQ(account.server.port, c.address.port);
    EXPECT_EQ(account.login.security, c.expected);
    EXPECT_EQ(account.login.user, c.user);
    EXPECT_EQ(account.login.password, c.password);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(keyring.asked, c.asked);
  }
}

}  // namespace
}  // namespace rs
