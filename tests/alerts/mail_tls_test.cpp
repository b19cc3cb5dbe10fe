// The encrypted dialogue against a real SMTP server (Debian's aiosmtpd) with
// certificates of a test CA; SSL_CERT_FILE names that CA as the trust file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "alerts/smtp_mailer.h"
#include "alerts/test_mail.h"
#include "mail_test_support.h"
#include "platform/registry_store.h"
#include "tls_mail_fixture.h"

namespace rs {
namespace {

using test::TlsMailFixture;

// One row of the dialogue table: how the server is set up, how the client connects and logs in,
// and what must come of it. The last three fields have defaults, so a row that succeeds can stop
// after `sent`.
struct TlsCase {
  const char* name;
  std::string mode;         // of the server
  std::string certificate;  // of the server
  // The certificate is checked against this text, so its form matters: the `other` certificate
  // gives "host name mismatch" for localhost but "IP address mismatch" for 127.0.0.1.
  std::string host;         // that the client connects to
  SmtpSecurity security;
  std::string password;
  bool sent;
  // Looked at only when `sent` is false; each part must occur somewhere in the error, in no set
  // order.
  std::vector<std::string> reasonHas = {};  // parts of the failure text
  bool trustTestCa = true;                  // SSL_CERT_FILE names the test CA
  // In milliseconds. The row that runs into silence sets 1000, which is why its expected text says
  // "within 1 s"; with the default it would wait ten seconds and name another figure.
  uint32_t waitMs = 10'000;                 // every time-out of the client
};

class MailTlsTest : public TlsMailFixture {};

TEST_F(MailTlsTest, EncryptedDialogues) {
  const std::vector<TlsCase> cases = {
      {"STARTTLS with the login accepted", "starttls", "good", "localhost", SmtpSecurity::StartTls, kPassword,
       true},
      {"STARTTLS with AUTH LOGIN where PLAIN is not offered", "starttls-login-only", "good", "localhost",
       SmtpSecurity::StartTls, kPassword, true},
      {"TLS from the first byte, checked by IP address", "tls", "good", "127.0.0.1", SmtpSecurity::Tls,
       kPassword, true},
      {"wrong password",
       "starttls",
       "good",
       "localhost",
       SmtpSecurity::StartTls,
       "wrong horse",
       false,
       {"SMTP server refused the login", "The server said: 535"}},
      {"no STARTTLS offered while it is asked for",
       "plain",
       "good",
       "localhost",
       SmtpSecurity::StartTls,
       kPassword,
       false,
       {kNoStartTls, "The server said: 250"}},
      {"expired certificate",
       "tls",
       "expired",
       "localhost",
       SmtpSecurity::Tls,
       kPassword,
       false,
       {"certificate has expired"}},
      {"certificate for another name",
       "starttls",
       "other",
       "localhost",
       SmtpSecurity::StartTls,
       kPassword,
       false,
       {"host name mismatch"}},
      {"certificate for another address",
       "tls",
       "other",
       "127.0.0.1",
       SmtpSecurity::Tls,
       kPassword,
       false,
       {"IP address mismatch"}},
      {"certificate of a CA the system trust store lacks",
       "tls",
       "good",
       "localhost",
       SmtpSecurity::Tls,
       kPassword,
       false,
       {"unable to get local issuer certificate"},
       false},
      // A port of the other kind: the failure names which ports expect what.
      {"STARTTLS against the TLS port",
       "tls",
       "good",
       "localhost",
       SmtpSecurity::StartTls,
       kPassword,
       false,
       {"no answer from the server within 1 s (after connecting)", kPortHint},
       true,
       1000},
      {"TLS against the STARTTLS port",
       "starttls",
       "good",
       "localhost",
       SmtpSecurity::Tls,
       kPassword,
       false,
       {"the TLS handshake failed", kPortHint}},
      {"login asked for without encryption",
       "plain",
       "good",
       "localhost",
       SmtpSecurity::None,
       kPassword,
       false,
       {kLoginNeedsEncryption}},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a server of its own, since mode and certificate are fixed at its start.
    const int port = StartServer(c.mode, c.certificate);
    ASSERT_GT(port, 0) << "the SMTP server did not start";
    // Unset: the system's trust store, which knows nothing of the test CA.
    if (!c.trustTestCa) unsetenv("SSL_CERT_FILE");
    SmtpContext context;
    // All nine time-outs get the same value, so the row's limit holds at whichever stage the
    // server falls silent.
    context.timeouts = {c.waitMs, c.waitMs, c.waitMs, c.waitMs, c.waitMs,
                        c.waitMs, c.waitMs, c.waitMs, c.waitMs};
    // The user is set in every row, also with SmtpSecurity::None; that is what brings up
    // kLoginNeedsEncryption there.
    SmtpLogin login{c.security, kUser, c.password};
    const MailOutcome outcome =
        DeliverMail({c.host, port}, login, "bob@x.test", "sentinel@x.test", "Test", "Hello\n", context);
    // The environment belongs to the whole process: without this, a row that unset the variable
    // would leave the rows after it without the test CA. It comes before the checks.
    setenv("SSL_CERT_FILE", (Dir() / "ca.crt").c_str(), 1);
    StopServer();

    EXPECT_EQ(outcome.sent, c.sent) << outcome.error;
    // A copy that isn't const, because operator[] adds an empty list for a missing key. A missing
    // entry thus fails the comparison below.
    auto received = Received();
    if (c.sent) {
      EXPECT_EQ(outcome.error, "");
      // Comparing whole one-element lists checks the count too: a second login or recipient would
      // fail the row.
      EXPECT_EQ(received["login"], std::vector<std::string>{kUser});
      EXPECT_EQ(received["tls"], std::vector<std::string>{"yes"});
      EXPECT_EQ(received["envelope-to"], std::vector<std::string>{"bob@x.test"});
    } else {
      // Holds for the refused login as well: the record must have no entry of any kind, not just
      // no mail.
      EXPECT_TRUE(received.empty()) << "no mail may arrive";
      for (const std::string& part : c.reasonHas)
        EXPECT_NE(outcome.error.find(part), std::string::npos) << outcome.error;
    }
  }
}

// `ridge-sentinel --test-mail` with the stored settings, on its own home.
TEST_F(MailTlsTest, TestMailCommandExitCodes) {
#ifndef RS_PROGRAM
  GTEST_SKIP() << "the program is not built here";
#else
  // One server serves all the cases, but only the first case points at its port.
  const int port = StartServer("plain", "good");
  ASSERT_GT(port, 0);
  struct Case {
    const char* name;
    bool stored;
    std::string server;
    int exitCode;
    std::string stderrHas;
  };
  const std::vector<Case> cases = {
      {"accepted", true, "127.0.0.1:" + std::to_string(port), 0, "sent\n"},
      {"refused connection", true, "127.0.0.1:1", 1, "Unable to connect to mail server"},
      {"nothing stored", false, "", 1, "No mail settings are stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home per case, so that "nothing stored" can't find the settings an earlier case
    // saved.
    test::TempFolder home;
    if (c.stored) {
      // The store lives only in this block and is destroyed before the program opens the same
      // home.
      RegistryStore store(home / ".config/OrchardGateworks/registry.db");
      MonitorSettings settings;
      settings.SmtpServer.Set(c.server);
      settings.EmailAddress.Set("bob@x.test");
      settings.SenderEmail.Set("sentinel@x.test");
      ASSERT_EQ(SaveSettings(store, settings).kind, StoreSaveResult::Kind::Saved);
    }
    test::ChildProcess program;
    // XDG_CONFIG_HOME would take precedence over .config under HOME, where the settings were just
    // saved. No user is stored, so the unreachable bus doesn't keep the first case from sending.
    ASSERT_TRUE(program.Start(RS_PROGRAM, {kTestMailOption},
                              {{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}));
    ASSERT_TRUE(program.Wait(std::chrono::seconds(60)));
    EXPECT_TRUE(program.ExitedWith(c.exitCode)) << program.Describe() << program.err();
    EXPECT_NE(program.err().find(c.stderrHas), std::string::npos) << program.err();
    // Even the success message "sent" goes to stderr; stdout stays empty in every case.
    EXPECT_EQ(program.out(), "");
  }
  StopServer();
  // Exactly one subject after three runs: the two failing cases delivered nothing here.
  EXPECT_EQ(Received()["header-subject"], std::vector<std::string>{kTestMailSubject});
#endif
}

}  // namespace
}  // namespace rs
