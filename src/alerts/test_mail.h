#pragma once

#include <iosfwd>
#include <string>

#include "alerts/down_report.h"

namespace rs {

inline constexpr const char* kTestMailSubject = "Ridge Sentinel test mail";
inline constexpr const char* kTestMailOption = "--test-mail";

// Which computer sent it and when, in the mail's own date form.
std::string TestMailBody(const std::string& computer, int64_t seconds);

// Sends the test mail with the mail fields of `settings` (server, security,
// user, receiver, sender). The password is `typedPassword` when one was
// typed, else the keyring's. The outcome's error carries the server's last
// reply or the TLS reason.
MailOutcome SendTestMail(const MonitorSettings& settings, const std::string& typedPassword,
                         PasswordKeyring& keyring, const SmtpContext& context = {});

// `ridge-sentinel --test-mail`: the test mail with the stored settings and
// the keyring's password, reading the store only (another copy may run).
// Prints "sent" or the reason on `err`; 0 when the server took the mail.
int RunTestMailCommand(PasswordKeyring& keyring, std::ostream& err);

}  // namespace rs
