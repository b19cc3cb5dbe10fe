#include "alerts/down_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  EXPECT_TRUE(
      SendDownReport(m_settings, "www.a.test\n\nwww.b.test", "Ridge Sentinel", m_context, server.port())
          .sent);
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
                             m_context, server.port())
                  .sent);
  const std::string transcript = server.Finish().at(0);
  EXPECT_FALSE(test::HasBareLineEnd(transcript)) << transcript;
  EXPECT_EQ(SentBody(transcript),
            "This is an automated message from Watch\r\n..\r\nMAIL From: <forged@x.test>\r\n..\r\nX\r\n\r\n"
            "The following web server is down\r\n\r\nwww.a.test\r\n\r\n\r\n");
  EXPECT_EQ(transcript.find("\r\n.\r\n"), transcript.rfind("\r\n.\r\n")) << "one end marker";
}

TEST_F(DownReportTest, AFailureIsTheOutcomesReasonAndShowsNothing) {
  test::ScriptedSmtpServer server({Accepting("550 relaying denied\r\n")});
  ASSERT_TRUE(server.Start());
  const MailOutcome outcome =
      SendDownReport(m_settings, "www.a.test", "Ridge Sentinel", m_context, server.port());
  EXPECT_FALSE(outcome.sent);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_NE(outcome.error.find("550 relaying denied"), std::string::npos) << outcome.error;
}

TEST(DownListEntries, SplitAtTheDoubleLineFeed) {
  using Entries = std::vector<std::string>;
  EXPECT_EQ(DownListEntries(""), Entries{});
  EXPECT_EQ(DownListEntries("http://a.test/"), Entries{"http://a.test/"});
  EXPECT_EQ(DownListEntries("http://a.test/\n\nhttp://a.test:81/\n\n"),
            (Entries{"http://a.test/", "http://a.test:81/"}));
}

// The sender's own thread against a scripted server, its retry pauses on
// the test clock (they return at once and are recorded).
class ReportSenderTest : public DownReportTest {
 protected:
  ReportSenderTest() {
    // Retries are for settings that still ask for mail.
    m_settings.SendEmail = 1;
    // Short enough for a stall to end the send quickly.
    m_context.timeouts = {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000};
  }
  ~ReportSenderTest() override { m_clock.SetOnPause({}); }

  std::unique_ptr<DownReportSender> Sender(int port) {
    return std::make_unique<DownReportSender>(
        m_settings, m_mailDownList, "Ridge Sentinel",
        [this](const std::string& reason) {
          std::lock_guard lock(m_mutex);
          m_failures.push_back(reason);
        },
        m_context, port);
  }
  void Request(DownReportSender& sender, const std::string& list) {
    m_mailDownList.Put(HostList(list));
    sender.OnReportRequest();
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(m_mutex);
    return m_failures;
  }

  std::mutex m_mutex;
  std::vector<std::string> m_failures;
};

ServerScript Busy() {
  return {Say("421 too many connections\r\n")};
}
// Takes the mail's data and then says nothing.
ServerScript StallAfterData() {
  return {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(),
          Say("250 ok\r\n"),    AwaitLine(), Say("250 ok\r\n"),    AwaitLine(),
          Say("250 ok\r\n"),    AwaitLine(), Say("354 go\r\n"),    AwaitData()};
}

// A report that fails is tried again after 5, 15, 30 and then every 60
// minutes; the sites found down meanwhile join it, and once the server
// answers again one mail names every outage. No box is shown at any point.
TEST_F(ReportSenderTest, AFailedReportIsTriedAgainWithTheOutagesFoundMeanwhile) {
  struct Case {
    const char* name;
    std::vector<ServerScript> failing;  // the connections that fail, in order
    std::vector<uint32_t> pauses;
    const char* reasonPart;
  };
  const std::vector<Case> cases = {
      {"busy at the greeting", {Busy()}, {kReportRetryMs[0]}, "421 too many connections"},
      {"stall after the data",
       {StallAfterData()},
       {kReportRetryMs[0]},
       "no answer from the server within 2 s (after the message)"},
      {"closed at once", {{test::HangUp()}, {test::HangUp()}}, {kReportRetryMs[0], kReportRetryMs[1]}, ""},
      {"five failures",
       {Busy(), Busy(), Busy(), Busy(), Busy()},
       {5 * 60'000, 15 * 60'000, 30 * 60'000, 60 * 60'000, 60 * 60'000},
       "421"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ServerScript> scripts = c.failing;
    scripts.push_back(Accepting());
    scripts.push_back(Accepting());
    test::ScriptedSmtpServer server(scripts);
    ASSERT_TRUE(server.Start());
    m_failures.clear();
    test::TestClock clock{1'700'000'000};
    m_context.clock = &clock;
    std::unique_ptr<DownReportSender> sender = Sender(server.port());
    // One more site goes down during each retry pause.
    std::vector<std::string> sites = {"http://127.0.0.1:8080/"};
    clock.SetOnPause([&](uint32_t) {
      sites.push_back("http://127.0.0.1:" + std::to_string(8081 + sites.size()) + "/");
      Request(*sender, sites.back());
    });
    Request(*sender, sites.front());
    sender->WaitUntilIdle();
    clock.SetOnPause({});
    // A later outage, once the server answers again, is mailed on its own.
    Request(*sender, "https://127.0.0.1/");
    sender->WaitUntilIdle();
    sender.reset();

    EXPECT_EQ(clock.Pauses(), c.pauses);
    const std::vector<std::string> failures = Failures();
    ASSERT_EQ(failures.size(), c.failing.size());
    for (const std::string& reason : failures)
      EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    EXPECT_NE(failures.front().find("It is tried again in 5 min."), std::string::npos) << failures.front();
    const std::vector<std::string> received = server.Finish();
    ASSERT_EQ(received.size(), c.failing.size() + 2);
    std::string all;
    for (const std::string& site : sites) all += (all.empty() ? "" : "\r\n\r\n") + site;
    EXPECT_NE(SentBody(received[c.failing.size()]).find(all + "\r\n\r\n"), std::string::npos)
        << received[c.failing.size()];
    EXPECT_EQ(
        SentBody(received.back()),
        "This is an automated message from Ridge Sentinel\r\n\r\nThe following web server is down\r\n\r\n"
        "https://127.0.0.1/\r\n\r\n\r\n");
    EXPECT_TRUE(m_boxes.shown.empty());
  }
}

// Mail switched off, or its server emptied, while a failed report waits:
// it is not tried again, and what was found down meanwhile is not mailed.
TEST_F(ReportSenderTest, AReportWaitingForItsRetryIsDroppedWhenMailIsSwitchedOff) {
  const std::vector<std::pair<const char*, std::function<void(MonitorSettings&)>>> offs = {
      {"SendEmail off", [](MonitorSettings& s) { s.SendEmail = 0; }},
      {"no server", [](MonitorSettings& s) { s.SmtpServer.Set(""); }},
  };
  for (const auto& [name, off] : offs) {
    SCOPED_TRACE(name);
    m_settings.SendEmail = 1;
    m_settings.SmtpServer.Set("127.0.0.1");
    test::ScriptedSmtpServer server({Busy(), Accepting()});
    ASSERT_TRUE(server.Start());
    test::TestClock clock{1'700'000'000};
    m_context.clock = &clock;
    std::unique_ptr<DownReportSender> sender = Sender(server.port());
    clock.SetOnPause([&](uint32_t) {
      Request(*sender, "http://b.test/");
      off(m_settings);
      // Retries that go on regardless end here, so that the test fails.
      if (clock.PauseCount() > 3) sender->StopReports();
    });
    Request(*sender, "http://a.test/");
    sender->WaitUntilIdle();
    clock.SetOnPause({});
    sender.reset();
    EXPECT_EQ(clock.Pauses(), std::vector<uint32_t>{kReportRetryMs[0]});
    EXPECT_EQ(server.Received().size(), 1u) << "no second connection";
  }
}

// A request during a send waits for it and goes in the next mail with its
// own list, read when it was made; the settings are read per mail.
TEST_F(ReportSenderTest, ARequestDuringASendWaitsItsTurnWithItsOwnList) {
  test::ScriptedSmtpServer server({Accepting(), Accepting()});
  ASSERT_TRUE(server.Start());
  std::unique_ptr<DownReportSender> sender;
  int built = 0;
  // Runs on the sender's thread in the middle of the dialogue.
  m_context.messageIdPart = [&] {
    if (++built == 1) {
      Request(*sender, "www.b.test\n\nwww.c.test");
      // The next pass's list must not replace the one just requested.
      m_mailDownList.Put(HostList("www.z.test"));
      m_settings.SenderEmail.Set("watch@x.test");
    }
    return std::string("m1");
  };
  sender = Sender(server.port());
  Request(*sender, "www.a.test");
  const std::vector<std::string> received = server.Finish();
  sender->WaitUntilIdle();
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
  EXPECT_TRUE(Failures().empty());
}

// The exit path stops the reports: one in progress gives up quietly, what
// waits is dropped, and a request after it sends nothing.
TEST_F(ReportSenderTest, AStopEndsASendQuietlyAndDropsWhatWaits) {
  test::ScriptedSmtpServer server({{}, Accepting()});  // the first server never greets
  ASSERT_TRUE(server.Start());
  m_context.timeouts.greetingMs = 600'000;
  std::unique_ptr<DownReportSender> sender = Sender(server.port());
  Request(*sender, "www.a.test");
  for (int i = 0; i < 1000 && server.Received().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.Received().size(), 1u) << "connected";
  Request(*sender, "www.b.test");
  sender->StopReports();
  EXPECT_TRUE(sender->Quitting());
  Request(*sender, "www.c.test");
  sender.reset();  // joins the thread
  EXPECT_TRUE(Failures().empty());
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(ReportSenderTest, NoReportStartsOnceStopped) {
  test::ScriptedSmtpServer server({Accepting()});
  ASSERT_TRUE(server.Start());
  std::unique_ptr<DownReportSender> sender = Sender(server.port());
  sender->StopReports();
  Request(*sender, "www.a.test");
  sender->WaitUntilIdle();
  sender.reset();
  EXPECT_TRUE(server.Received().empty()) << "no connection, not a byte";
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
