#include "alerts/down_report.h"

#include <utility>

namespace rs {

std::string DownReportBody(const std::string& productTitle, const std::string& mailDownList) {
  std::string body = "This is an automated message from " + productTitle + "\n\n";
  body += mailDownList.find('\n') != std::string::npos ? "The following web servers are down\n\n"
                                                       : "The following web server is down\n\n";
  body += mailDownList + "\n\n";
  return body;
}

bool MailAccountOf(const MonitorSettings& settings, PasswordKeyring* keyring, int plainPort,
                   MailAccount& account, std::string& error) {
  const std::string serverText = settings.SmtpServer.Get();
  account.server = SplitSmtpServer(serverText);
  const int32_t security = settings.SmtpSecurity.load();
  account.login = {};
  account.login.security = security == 1   ? SmtpSecurity::StartTls
                           : security == 2 ? SmtpSecurity::Tls
                                           : SmtpSecurity::None;
  if (account.server.port == 0 && account.login.security == SmtpSecurity::None)
    account.server.port = plainPort;
  account.login.user = settings.SmtpUser.Get();
  if (account.login.user.empty()) return true;
  // The mailer refuses a login without encryption before it asks for this.
  if (account.login.security == SmtpSecurity::None || keyring == nullptr) return true;
  const PasswordKeyring::Lookup found = keyring->Find(account.server.host, account.login.user);
  switch (found.kind) {
    case PasswordKeyring::Lookup::Kind::Found: account.login.password = found.password; return true;
    case PasswordKeyring::Lookup::Kind::Missing:
      error = "The keyring holds no mail password for " + account.login.user + " at " + account.server.host;
      return false;
    case PasswordKeyring::Lookup::Kind::Unavailable: break;
  }
  error = found.reason;
  return false;
}

bool SendDownReport(const MonitorSettings& settings, const std::string& mailDownList,
                    const std::string& productTitle, MessageBoxes& boxes, const SmtpContext& context,
                    int port, PasswordKeyring* keyring) {
  MailAccount account;
  std::string error;
  if (!MailAccountOf(settings, keyring != nullptr ? keyring : &SecretServiceKeyring(), port, account,
                     error)) {
    boxes.Show("Failed to send email\n\n" + error, MessageButtons::Ok, MessageIcon::Error);
    return false;
  }
  return SendMailOrTell(account.server, account.login, settings.EmailAddress.Get(),
                        settings.SenderEmail.Get(), kDownReportSubject,
                        DownReportBody(productTitle, mailDownList), boxes, context);
}

bool DownReportSender::WatchingPump::PumpMessages() {
  if (inner != nullptr && !inner->PumpMessages()) quitting = true;
  return !quitting;
}

DownReportSender::DownReportSender(const MonitorSettings& settings, const MailDownList& mailDownList,
                                   std::string productTitle, MessageBoxes& boxes, const SmtpContext& context,
                                   int port, PasswordKeyring* keyring)
    : m_settings(settings),
      m_mailDownList(mailDownList),
      m_productTitle(std::move(productTitle)),
      m_boxes(boxes),
      m_context(context),
      m_port(port),
      m_keyring(keyring) {
  m_pump.inner = context.pump;
  m_context.pump = &m_pump;
}

void DownReportSender::OnReportRequest() {
  if (m_pump.quitting) return;
  // The check cycle may put the next pass's list before this one is sent.
  m_waiting.push_back(m_mailDownList.Get());
  if (m_sending) return;

  m_sending = true;
  while (!m_waiting.empty() && !m_pump.quitting) {
    const std::string list = std::move(m_waiting.front());
    m_waiting.pop_front();
    SendDownReport(m_settings, list, m_productTitle, m_boxes, m_context, m_port, m_keyring);
  }
  m_waiting.clear();
  m_sending = false;
}

}  // namespace rs
