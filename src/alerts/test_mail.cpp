/*
 * Sends a test mail at once and reports how it went, either with settings handed in by the caller
 * or, for the command line, with the stored ones. The command checks that a store exists, loads it
 * and checks the needed fields before it calls SendTestMail. That function builds the account,
 * caps the waits and hands a fixed subject and a dated body to DeliverMail.
 */
#include "alerts/test_mail.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>

#include "engine/site_list.h"
#include "platform/registry_store.h"

namespace rs {

std::string TestMailBody(const std::string& computer, int64_t seconds) {
  return "This is a test mail from Ridge Sentinel on the computer " + computer + ", sent " +
         FormatMailDate(seconds) + ".\n\nIt shows that the mail settings work.\n";
}

SmtpTimeouts TestMailTimeouts(SmtpTimeouts timeouts) {
  // Going through pointers changes the by-value copy in place: a wait of 300000 ms becomes 30000,
  // one of 5000 stays.
  for (uint32_t* wait :
       {&timeouts.connectMs, &timeouts.greetingMs, &timeouts.heloMs, &timeouts.mailMs, &timeouts.rcptMs,
        &timeouts.dataMs, &timeouts.blockMs, &timeouts.endOfDataMs, &timeouts.quitMs})
    *wait = std::min(*wait, kTestMailStepMs);
  return timeouts;
}

MailOutcome SendTestMail(const MonitorSettings& settings, const std::string& typedPassword,
                         PasswordKeyring& keyring, const SmtpContext& context) {
  MailAccount account;
  std::string error;
  const bool typed = !typedPassword.empty();
  // A typed password takes the keyring's place, so no keyring is passed and the password is filled
  // in afterwards. A failure here returns before delivery is tried.
  if (!MailAccountOf(settings, typed ? nullptr : &keyring, kSmtpPort, account, error))
    return {false, false, error};
  if (typed) account.login.password = typedPassword;
  Clock& clock = context.clock != nullptr ? *context.clock : RealClock();
  // The context is const and belongs to the caller, so the caps go into a copy that keeps its
  // other fields.
  SmtpContext capped = context;
  capped.timeouts = TestMailTimeouts(context.timeouts);
  return DeliverMail(account.server, account.login, settings.EmailAddress.Get(), settings.SenderEmail.Get(),
                     kTestMailSubject, TestMailBody(LocalHostName(), clock.NowSeconds()), capped);
}

int RunTestMailCommand(PasswordKeyring& keyring, std::ostream& err) {
  const std::filesystem::path path = RegistryStore::DefaultPath();
  std::error_code missing;
  // With the error code given, exists reports a failed lookup as false instead of throwing, so
  // that case ends here too.
  if (path.empty() || !std::filesystem::exists(path, missing)) {
    err << "No mail settings are stored yet: set them in the program's Settings first\n";
    return 1;
  }
  RegistryStore store(path);
  MonitorSettings settings;
  SiteList sites;
  const StoreLoadResult loaded = LoadSettings(store, settings, sites);
  if (loaded.kind == StoreLoadResult::Kind::Unreadable) {
    err << "The settings cannot be read from " << loaded.file.string() << ": " << loaded.reason << "\n";
    return 1;
  }
  if (settings.SmtpServer.Get().empty() || settings.EmailAddress.Get().empty() ||
      settings.SenderEmail.Get().empty()) {
    err << "The mail settings are incomplete: SMTP server, receiver and sender are all needed\n";
    return 1;
  }
  // A server that closes while we write must give an error, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // The empty typed password selects the keyring's.
  const MailOutcome outcome = SendTestMail(settings, {}, keyring);
  err << (outcome.sent ? std::string("sent") : outcome.error) << "\n";
  return outcome.sent ? 0 : 1;
}

}  // namespace rs
