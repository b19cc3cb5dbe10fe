#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "alerts/down_report.h"

namespace rs {

inline constexpr const char* kTestMailSubject = "Ridge Sentinel test mail";
inline constexpr const char* kTestMailOption = "--test-mail";

// Which computer sent it and when, in the mail's own date form.
std::string TestMailBody(const std::string& computer, int64_t seconds);

// The longest wait of each step of the test mail: someone waits for its
// answer, so a step the server leaves unanswered fails after 30 s, not
// after the minutes a report may wait.
inline constexpr uint32_t kTestMailStepMs = 30'000;
SmtpTimeouts TestMailTimeouts(SmtpTimeouts timeouts);

// Sends the test mail with the mail fields of `settings` (server, security,
// user, receiver, sender). The password is `typedPassword` when one was
// typed, else the keyring's. No step waits longer than kTestMailStepMs
// (shorter time-outs of the context stay). The outcome's error carries the
// server's last reply or the TLS reason.
MailOutcome SendTestMail(const MonitorSettings& settings, const std::string& typedPassword,
                         PasswordKeyring& keyring, const SmtpContext& context = {});

// `ridge-sentinel --test-mail`: the test mail with the stored settings and
// the keyring's password, reading the store only (another copy may run).
// Prints "sent" or the reason on `err`; 0 when the server took the mail.
int RunTestMailCommand(PasswordKeyring& keyring, std::ostream& err);

}  // namespace rs
