#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/smtp_mailer.h"
#include "engine/engine_state.h"
#include "platform/keyring.h"
#include "platform/manual_reset_event.h"
#include "settings/monitor_settings.h"

namespace rs {

inline constexpr const char* kDownReportSubject = "Your Web Server Is Down";

// The report's text: who sends it, the singular or plural sentence (plural
// when the list holds a line feed, that is two or more hosts), and the list
// as it stands, with single line feeds.
std::string DownReportBody(const std::string& productTitle, const std::string& mailDownList);

// The server and login of the settings: "SmtpServer" split into host and
// port, "SmtpSecurity" (another value than 1 or 2 counts as 0), "SmtpUser"
// and, when there is a user, the keyring's password for host and user (none
// asked when `keyring` is null). `plainPort` stands for 25 when the plain
// dialogue's server names no port. False with `error` set when the login's
// password cannot be had.
struct MailAccount {
  SmtpServerAddress server;
  SmtpLogin login;
};
bool MailAccountOf(const MonitorSettings& settings, PasswordKeyring* keyring, int plainPort,
                   MailAccount& account, std::string& error);

// Mails the report for mailDownList through the settings' "SmtpServer" to
// "EmailAddress" from "SenderEmail", with their security and login, all
// read now. "SendEmail" is not looked at: a request once made is sent.
// Shows nothing; the outcome's error says why a report was not sent. The
// keyring is the desktop's Secret Service unless one is given.
MailOutcome SendDownReport(const MonitorSettings& settings, const std::string& mailDownList,
                           const std::string& productTitle, const SmtpContext& context = {},
                           int port = kSmtpPort, PasswordKeyring* keyring = nullptr);

// The entries of a down list ("\n\n" between them), in order, empty ones left out.
std::vector<std::string> DownListEntries(const std::string& mailDownList);

// How long a report that failed waits before it is tried again: after the
// first failure, the second, the third, and every later one.
inline constexpr std::array<uint32_t, 4> kReportRetryMs = {5 * 60'000, 15 * 60'000, 30 * 60'000, 60 * 60'000};

// Sends the server-down reports on a thread of its own, one at a time, so
// that no wait of the dialogue (minutes, by RFC 5321) holds the window or
// waits for anyone to answer a box. A request takes the list as it is then;
// its sites join the report not yet sent. A report that fails is told
// through `onFailure` (on the sender's thread) with the reason, and tried
// again after kReportRetryMs, with every site found down meanwhile; it is
// never dropped for a failure, only when the sender stops or the settings
// no longer ask for mail by the time it would be tried again.
//
// The retry pauses go through the context's clock; waiting for the next
// request does not (nothing is timed there).
class DownReportSender {
 public:
  using FailureHandler = std::function<void(const std::string& reason)>;

  DownReportSender(const MonitorSettings& settings, const MailDownList& mailDownList,
                   std::string productTitle, FailureHandler onFailure, const SmtpContext& context = {},
                   int port = kSmtpPort, PasswordKeyring* keyring = nullptr);
  // Stops and waits for the thread: a send in progress gives up within a
  // slice of its socket wait.
  ~DownReportSender();
  DownReportSender(const DownReportSender&) = delete;
  DownReportSender& operator=(const DownReportSender&) = delete;

  // Any thread, never blocks: the list as it is now joins the report.
  void OnReportRequest();

  // The exit path has begun: no report starts from now on, what waits is
  // dropped, and a send in progress gives up at its next wait. Never blocks.
  void StopReports();
  bool Quitting() const { return m_stop.load(); }

  // Blocks until nothing is waiting to be sent and no send is in progress,
  // or the sender stops; for tests and the end of a run.
  void WaitUntilIdle();

 private:
  // Answers false once the sender stops, which ends the socket's waits.
  struct StopPump final : MessagePump {
    const std::atomic<bool>* stop = nullptr;
    bool PumpMessages() override { return !stop->load(); }
  };

  void Run();
  // Adds the requested sites that the report does not name yet; under m_mutex.
  void TakeRequestsLocked();

  const MonitorSettings& m_settings;
  const MailDownList& m_mailDownList;
  const std::string m_productTitle;
  const FailureHandler m_onFailure;
  SmtpContext m_context;
  const int m_port;
  PasswordKeyring* const m_keyring;

  std::atomic<bool> m_stop{false};
  ManualResetEvent m_stopEvent;
  StopPump m_pump;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_requested;  // lists taken by OnReportRequest, not yet joined
  std::vector<std::string> m_report;     // the sites of the report to send, in order
  bool m_busy = false;                   // a send or its retry pause is in progress

  std::thread m_thread;
};

}  // namespace rs
