/*
 * Turns the list of sites found down into a mail, and keeps trying until the mail is sent.
 * OnReportRequest copies the current list into m_requested; the thread in Run merges it into
 * m_report without duplicates and mails that through SendDownReport. The mutex guards both lists
 * and m_busy but is released for the send and the retry pause, so requests can arrive meanwhile. A
 * failed report stays in m_report and goes out later together with the sites added since.
 */
#include "alerts/down_report.h"

#include <algorithm>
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
  // The account belongs to the caller, so an earlier login is wiped first: the returns below that
  // ask for no password must not leave an old one in it.
  account.login = {};
  account.login.security = security == 1   ? SmtpSecurity::StartTls
                           : security == 2 ? SmtpSecurity::Tls
                                           : SmtpSecurity::None;
  // With StartTls or Tls a port of 0 stays 0, as plainPort is meant for the plain dialogue only.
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

MailOutcome SendDownReport(const MonitorSettings& settings, const std::string& mailDownList,
                           const std::string& productTitle, const SmtpContext& context, int port,
                           PasswordKeyring* keyring) {
  MailAccount account;
  std::string error;
  // Null is replaced before the call, because MailAccountOf takes it to mean that no keyring is
  // asked and would go on with an empty password.
  if (!MailAccountOf(settings, keyring != nullptr ? keyring : &SecretServiceKeyring(), port, account, error))
    return {false, false, error};
  return DeliverMail(account.server, account.login, settings.EmailAddress.Get(), settings.SenderEmail.Get(),
                     kDownReportSubject, DownReportBody(productTitle, mailDownList), context);
}

std::vector<std::string> DownListEntries(const std::string& mailDownList) {
  std::vector<std::string> entries;
  for (size_t start = 0; start < mailDownList.size();) {
    // For "a\n\nb" the first end is 1, giving "a" and a start of 3; then npos is cut to the size
    // 4, giving "b", and the start of 6 ends the loop.
    const size_t end = std::min(mailDownList.find("\n\n", start), mailDownList.size());
    if (end > start) entries.push_back(mailDownList.substr(start, end - start));
    start = end + 2;
  }
  return entries;
}

DownReportSender::DownReportSender(const MonitorSettings& settings, const MailDownList& mailDownList,
                                   std::string productTitle, FailureHandler onFailure,
                                   const SmtpContext& context, int port, PasswordKeyring* keyring)
    : m_settings(settings),
      m_mailDownList(mailDownList),
      m_productTitle(std::move(productTitle)),
      m_onFailure(std::move(onFailure)),
      m_context(context),
      m_port(port),
      m_keyring(keyring) {
  // m_context is the sender's own copy, so the pump and clock set here do not reach the caller's
  // context. Both must be in place before the thread starts, as Run uses them.
  m_pump.stop = &m_stop;
  m_context.pump = &m_pump;
  if (m_context.clock == nullptr) m_context.clock = &RealClock();
  m_thread = std::thread([this] { Run(); });
}

DownReportSender::~DownReportSender() {
  // Without the stop, join would wait for a thread that sleeps until the next request.
  StopReports();
  if (m_thread.joinable()) m_thread.join();
}

void DownReportSender::OnReportRequest() {
  if (m_stop.load()) return;
  // Read now: the check cycle may put the next pass's list before the
  // thread gets to this one.
  std::string list = m_mailDownList.Get();
  std::lock_guard lock(m_mutex);
  m_requested.push_back(std::move(list));
  m_changed.notify_all();
}

void DownReportSender::StopReports() {
  {
    // The flag is atomic but still set under the mutex: otherwise a thread that has just tested it
    // and is about to sleep could miss the notification.
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
  }
  // The retry pause waits on this event and not on m_changed, so both have to be signalled.
  m_stopEvent.Set();
}

void DownReportSender::WaitUntilIdle() {
  std::unique_lock lock(m_mutex);
  // A failed report stays in m_report, so this goes on waiting through its retries until it is
  // sent or dropped.
  m_changed.wait(lock,
                 [this] { return m_stop.load() || (m_requested.empty() && m_report.empty() && !m_busy); });
}

void DownReportSender::TakeRequestsLocked() {
  for (const std::string& list : m_requested) {
    for (std::string& entry : DownListEntries(list)) {
      // Entries are compared as whole texts and keep their first place: a report of a, b joined by
      // a list of b, c becomes a, b, c.
      if (std::find(m_report.begin(), m_report.end(), entry) == m_report.end())
        m_report.push_back(std::move(entry));
    }
  }
  m_requested.clear();
}

void DownReportSender::Run() {
  size_t failures = 0;
  std::unique_lock lock(m_mutex);
  for (;;) {
    // A report left from a failure satisfies this at once, since its pause is already over, so the
    // retry needs no new request.
    m_changed.wait(lock, [this] { return m_stop.load() || !m_requested.empty() || !m_report.empty(); });
    if (m_stop.load()) break;
    TakeRequestsLocked();
    if (m_report.empty()) {
      // Requests whose lists were empty: nothing to mail.
      m_changed.notify_all();
      continue;
    }
    std::string list;
    for (const std::string& entry : m_report) list += (list.empty() ? "" : "\n\n") + entry;
    // Set before the lock is released, so that WaitUntilIdle does not take a send in progress for
    // idleness.
    m_busy = true;
    lock.unlock();
    const MailOutcome outcome =
        SendDownReport(m_settings, list, m_productTitle, m_context, m_port, m_keyring);
    if (!outcome.sent && !outcome.cancelled && !m_stop.load()) {
      // The index stops at the last entry: failures of 0 gives 5 minutes, and 3 or more gives 60.
      const uint32_t retryMs = kReportRetryMs[std::min(failures, kReportRetryMs.size() - 1)];
      // The handler runs without the mutex held and before the pause, so the reason is told at
      // once and other threads can still make requests.
      if (m_onFailure)
        m_onFailure(outcome.error + "\n\nIt is tried again in " + std::to_string(retryMs / 60'000) + " min.");
      ManualResetEvent* const stop[] = {&m_stopEvent};
      m_context.clock->WaitForEvents(stop, retryMs);
      ++failures;
    }
    lock.lock();
    m_busy = false;
    if (outcome.sent) {
      // Sites requested during the send are not in it: they stay for the next.
      m_report.clear();
      failures = 0;
    } else if (!m_settings.MailConfigured()) {
      // Mail was switched off (or its fields emptied) while the report
      // waited: it is not tried again, nor are the requests made meanwhile.
      m_report.clear();
      m_requested.clear();
      failures = 0;
    }
    m_changed.notify_all();
  }
  m_requested.clear();
  m_report.clear();
  m_busy = false;
  m_changed.notify_all();
}

}  // namespace rs
