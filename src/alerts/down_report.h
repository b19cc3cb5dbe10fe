#pragma once

#include <deque>
#include <string>

#include "alerts/smtp_mailer.h"
#include "engine/engine_state.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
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
// read now. "SendEmail" is not looked at: a request once made is sent. A
// failure has been shown to the user in a message box when this returns
// false. The keyring is the desktop's Secret Service unless one is given.
bool SendDownReport(const MonitorSettings& settings, const std::string& mailDownList,
                    const std::string& productTitle, MessageBoxes& boxes, const SmtpContext& context = {},
                    int port = kSmtpPort, PasswordKeyring* keyring = nullptr);

// Runs the report requests of the main window one at a time. The SMTP
// dialogue keeps the window's events flowing, so a new request (or the close
// of the window) can arrive while a report is being sent: such a request is
// queued with the list it came with and sent once the current one is over,
// never inside it. A quit during a send (the pump answers false) ends the
// send without a message box and drops what was queued.
//
// The main window makes one on the UI thread once the branding is read,
// giving it the window's pump (which answers false once quitting):
//   m_reportSender = std::make_unique<DownReportSender>(settings, state.mailDownList,
//       TheBranding().productTitle, boxes, SmtpContext{&pump});
// and calls m_reportSender->OnReportRequest() for every report request
// (the check cycle's mail notification), and StopReports() when its exit path begins. The
// sender must outlive any call in progress, so it may not be destroyed from
// inside the pump.
class DownReportSender {
 public:
  DownReportSender(const MonitorSettings& settings, const MailDownList& mailDownList,
                   std::string productTitle, MessageBoxes& boxes, const SmtpContext& context = {},
                   int port = kSmtpPort, PasswordKeyring* keyring = nullptr);
  DownReportSender(const DownReportSender&) = delete;
  DownReportSender& operator=(const DownReportSender&) = delete;

  // Takes the list as it is now. Returns at once when called from inside a
  // send; otherwise after this report and any that came during it are done.
  void OnReportRequest();

  // The exit path has begun: from now on no report starts, and what was
  // queued is dropped. A send in progress gives up at its next wait.
  void StopReports() { m_pump.quitting = true; }

  bool Sending() const { return m_sending; }
  // True once the pump answered false during a send, or after StopReports;
  // later requests are ignored.
  bool Quitting() const { return m_pump.quitting; }

 private:
  // Notes the pump's answer, so that a quit is known after the send returns.
  struct WatchingPump final : MessagePump {
    MessagePump* inner = nullptr;
    bool quitting = false;
    bool PumpMessages() override;
  };

  const MonitorSettings& m_settings;
  const MailDownList& m_mailDownList;
  std::string m_productTitle;
  MessageBoxes& m_boxes;
  SmtpContext m_context;
  WatchingPump m_pump;
  int m_port;
  PasswordKeyring* m_keyring;
  bool m_sending = false;
  std::deque<std::string> m_waiting;
};

}  // namespace rs
