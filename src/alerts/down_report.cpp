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

bool SendDownReport(const MonitorSettings& settings, const std::string& mailDownList,
                    const std::string& productTitle, MessageBoxes& boxes, const SmtpContext& context,
                    int port) {
  return SendSimpleMail(settings.SmtpServer.Get(), settings.EmailAddress.Get(), settings.SenderEmail.Get(),
                        kDownReportSubject, DownReportBody(productTitle, mailDownList), boxes, context, port);
}

bool DownReportSender::WatchingPump::PumpMessages() {
  if (inner != nullptr && !inner->PumpMessages()) quitting = true;
  return !quitting;
}

DownReportSender::DownReportSender(const MonitorSettings& settings, const MailDownList& mailDownList,
                                   std::string productTitle, MessageBoxes& boxes, SmtpContext context,
                                   int port)
    : m_settings(settings),
      m_mailDownList(mailDownList),
      m_productTitle(std::move(productTitle)),
      m_boxes(boxes),
      m_context(context),
      m_port(port) {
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
    SendDownReport(m_settings, list, m_productTitle, m_boxes, m_context, m_port);
  }
  m_waiting.clear();
  m_sending = false;
}

}  // namespace rs
