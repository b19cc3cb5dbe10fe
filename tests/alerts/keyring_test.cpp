// The mail password in a real Secret Service: Debian's gnome-keyring on a
// private session bus, unlocked with a throwaway keyring in the test's own
// home; and the path without one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "alerts/test_mail.h"
#include "platform/keyring.h"
#include "platform/registry_store.h"
#include "private_session_bus.h"
#include "tls_mail_fixture.h"

namespace rs {
namespace {

constexpr const char* kSchema = "org.orchardgateworks.RidgeSentinel.Mail";

class KeyringTest : public test::TlsMailFixture {
 protected:
  // Runs a shell command with the test's bus; its standard output.
  std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
      pclose(pipe);
    }
    return out;
  }

  // `ridge-sentinel --test-mail` in the test's home, on the given bus; only
  // where the program is built.
  void RunTestMail([[maybe_unused]] const std::string& bus, [[maybe_unused]] int exitCode,
                   [[maybe_unused]] const std::string& stderrHas) {
#ifdef RS_PROGRAM
    test::ChildProcess program;
    ASSERT_TRUE(program.Start(RS_PROGRAM, {kTestMailOption},
                              {{"HOME", m_home.path().string()},
                               {"XDG_CONFIG_HOME", std::nullopt},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"DBUS_SESSION_BUS_ADDRESS", bus}}));
    ASSERT_TRUE(program.Wait(std::chrono::seconds(60)));
    EXPECT_TRUE(program.ExitedWith(exitCode)) << program.Describe() << program.err();
    EXPECT_NE(program.err().find(stderrHas), std::string::npos) << program.err();
#endif
  }

  test::TempFolder m_home;
};

TEST_F(KeyringTest, PasswordFromTheSecretServiceAndWithoutOne) {
  ASSERT_FALSE(m_home.path().empty());
  const int port = StartServer("starttls", "good");
  ASSERT_GT(port, 0);
  MonitorSettings settings;
  {
    RegistryStore store(m_home / ".config/OrchardGateworks/registry.db");
    settings.SmtpServer.Set("localhost:" + std::to_string(port));
    settings.SmtpSecurity.store(1);
    settings.SmtpUser.Set(kUser);
    settings.EmailAddress.Set("bob@x.test");
    settings.SenderEmail.Set("sentinel@x.test");
    ASSERT_EQ(SaveSettings(store, settings).kind, StoreSaveResult::Kind::Saved);
  }

  // Without a Secret Service: the lookup says so, and a mail that needs
  // the login fails with that reason before anything is sent.
  const std::string noBus = "unix:path=" + (m_home / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
  const PasswordKeyring::Lookup missing = SecretServiceKeyring().Find("localhost", kUser);
  EXPECT_EQ(missing.kind, PasswordKeyring::Lookup::Kind::Unavailable);
  EXPECT_EQ(missing.reason.rfind(kNoKeyring, 0), 0u) << missing.reason;
  EXPECT_EQ(SendTestMail(settings, {}, SecretServiceKeyring()).error, missing.reason);
  RunTestMail(noBus, 1, kNoKeyring);
  EXPECT_TRUE(Received().empty());

  // A keyring of the test's own on a bus of its own.
  test::ChildProcess bus;
  const std::string address = test::StartPrivateSessionBus(bus, m_home.path());
  ASSERT_FALSE(address.empty()) << bus.Describe();
  const std::filesystem::path runtime = m_home / "run";
  std::filesystem::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  test::ChildProcess keyring;
  ASSERT_TRUE(keyring.Start("/bin/sh",
                            {"-c", "printf %s throwaway | exec gnome-keyring-daemon --foreground --unlock "
                                   "--components=secrets"},
                            {{"HOME", m_home.path().string()},
                             {"XDG_DATA_HOME", (m_home / "data").string()},
                             {"XDG_RUNTIME_DIR", runtime.string()},
                             {"DBUS_SESSION_BUS_ADDRESS", address}}));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  setenv("HOME", m_home.path().c_str(), 1);
  PasswordKeyring::Lookup lookup;
  for (int i = 0; i < 100; ++i) {
    lookup = SecretServiceKeyring().Find("localhost", kUser);
    if (lookup.kind != PasswordKeyring::Lookup::Kind::Unavailable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(lookup.kind, PasswordKeyring::Lookup::Kind::Missing) << lookup.reason << keyring.err();
  RunTestMail(address, 1, "The keyring holds no mail password for ann@x.test at localhost");

  // What secret-tool stores under the schema, the lookup finds, and the
  // test mail logs in with it.
  Shell(std::string("printf %s '") + kPassword + "' | secret-tool store --label=L xdg:schema " + kSchema +
        " server localhost user " + kUser);
  lookup = SecretServiceKeyring().Find("localhost", kUser);
  ASSERT_EQ(lookup.kind, PasswordKeyring::Lookup::Kind::Found);
  EXPECT_EQ(lookup.password, kPassword);
  EXPECT_EQ(SecretServiceKeyring().Find("localhost", "carl@x.test").kind, PasswordKeyring::Lookup::Kind::Missing);
  const MailOutcome outcome = SendTestMail(settings, {}, SecretServiceKeyring());
  EXPECT_TRUE(outcome.sent) << outcome.error;
  RunTestMail(address, 0, "sent");

  // What the program stores, secret-tool finds under the same attributes.
  std::string reason;
  ASSERT_TRUE(SecretServiceKeyring().Store("smtp.x.test", "carl@x.test", "pa ss", reason)) << reason;
  EXPECT_EQ(Shell(std::string("secret-tool lookup xdg:schema ") + kSchema + " server smtp.x.test user carl@x.test"),
            "pa ss");

  // A locked keyring is told as such, not as a missing password, and
  // nothing is sent; the lookup asks for no unlock (no prompt can come up).
  // secret-tool's own lock command crashes or hangs on Debian 12: the
  // service's Lock method is called directly.
  Shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
  lookup = SecretServiceKeyring().Find("localhost", kUser);
  EXPECT_EQ(lookup.kind, PasswordKeyring::Lookup::Kind::Unavailable);
  EXPECT_EQ(lookup.reason, kKeyringLocked);
  const size_t loginsBefore = Received()["login"].size();
  EXPECT_EQ(SendTestMail(settings, {}, SecretServiceKeyring()).error, kKeyringLocked);
  RunTestMail(address, 1, kKeyringLocked);
  EXPECT_EQ(Received()["login"].size(), loginsBefore);

  StopServer();
  const std::vector<std::string> logins = Received()["login"];
  EXPECT_FALSE(logins.empty());
  for (const std::string& login : logins) EXPECT_EQ(login, kUser);
}

}  // namespace
}  // namespace rs
