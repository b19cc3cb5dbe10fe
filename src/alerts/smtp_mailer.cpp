#include "alerts/smtp_mailer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

namespace rs {
namespace {

// What in a sender or recipient text would change the dialogue; null when
// nothing does.
const char* Flaw(std::string_view text, bool isAddress) {
  for (const char c : text) {
    if (c == '\r') return "a carriage return";
    if (c == '\n') return "a line feed";
    if (c == '\0') return "a zero byte";
    if (isAddress && (c == '<' || c == '>')) return "an angle bracket";
  }
  return nullptr;
}

}  // namespace

bool CSmtpMessage::AddRecipient(std::string address, std::string name) {
  m_recipients.push_back({std::move(address), std::move(name)});
  return true;
}

bool CSmtpMessage::AddRecipients(const std::string& list) {
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(';', start);
    const std::string piece = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t open = piece.find('<');
    if (open == std::string::npos) {
      AddRecipient(piece);
    } else {
      const size_t close = piece.find('>');
      if (close == std::string::npos || close < open) return false;
      AddRecipient(piece.substr(open + 1, close - open - 1), piece.substr(0, open));
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool CSmtpMessage::GetRecipient(int index, std::string& address, std::string& name) const {
  if (index < 0 || index >= GetNumRecipients()) return false;
  address = m_recipients[static_cast<size_t>(index)].address;
  name = m_recipients[static_cast<size_t>(index)].name;
  return true;
}

CSmtpMailer::CSmtpMailer(std::string server, int port, SmtpContext context)
    : m_port(port),
      m_server(std::move(server)),
      m_context(context),
      m_socket(context.pump != nullptr ? *context.pump : m_nullPump) {}

CSmtpMailer::~CSmtpMailer() {
  if (m_connected) Disconnect();
  m_socket.Close();
}

void CSmtpMailer::SetServerProperties(const char* server, int port) {
  if (server == nullptr) return;
  m_server = server;
  m_port = port;
}

void CSmtpMailer::SendText(std::string_view text, uint32_t timeoutMs) {
  m_socket.Send(text, timeoutMs);
}

bool CSmtpMailer::ReadReply(int index, uint32_t timeoutMs) {
  using namespace std::chrono;
  const steady_clock::time_point deadline = steady_clock::now() + milliseconds(timeoutMs);
  SmtpReplyScanner scanner;
  std::optional<SmtpReply> reply = scanner.Scan(m_received);
  while (!reply && m_received.size() < kMaxSmtpReply) {
    // The step's time-out covers the whole reply, not each receive.
    const int64_t leftMs = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    const size_t room = std::min(m_replyBuffer.size(), kMaxSmtpReply - m_received.size());
    const long received = m_socket.Receive(m_replyBuffer.data(), room,
                                           static_cast<uint32_t>(std::clamp<int64_t>(leftMs, 0, UINT32_MAX)));
    if (received < 0) {
      m_lastError = "Socket Error";
      return false;
    }
    if (received == 0) break;  // closed before the reply ended
    m_received.append(m_replyBuffer.data(), static_cast<size_t>(received));
    reply = scanner.Scan(m_received);
  }
  // A reply cut short or too long has no code.
  const int code = reply ? reply->code : 0;
  m_received.erase(0, reply ? reply->length : m_received.size());
  const SmtpReplyEntry& expected = SmtpReplyTable[static_cast<size_t>(index)];
  if (code == expected.code) return true;
  m_lastError = std::to_string(code) + ":" + expected.text;
  return false;
}

bool CSmtpMailer::Connect() {
  if (m_connected) return true;
  const SmtpTimeouts& timeouts = m_context.timeouts;
  m_received.clear();
  if (!m_socket.Create()) {
    m_lastError = "Unable to create the socket.";
    return false;
  }
  if (!m_socket.Connect(m_server, m_port, timeouts.connectMs)) {
    m_lastError = "Unable to connect to mail server\n\nPlease check that your SMTP server name is correct";
    m_socket.Close();
    return false;
  }
  if (!ReadReply(kReplyGreeting, timeouts.greetingMs)) {
    m_lastError = "Server didn't respond.";
    m_socket.Close();
    return false;
  }
  SendText("HELO " + LocalHostName() + "\r\n", timeouts.heloMs);
  if (!ReadReply(kReplyOk, timeouts.heloMs)) {
    m_socket.Close();
    return false;
  }
  m_connected = true;
  return true;
}

bool CSmtpMailer::SendMail(CSmtpMessage& message) {
  if (!m_connected) {
    m_lastError = "Must be connected";
    return false;
  }
  if (!CheckAddresses(message) || !PrepareMessage(message)) return false;
  const SmtpTimeouts& timeouts = m_context.timeouts;

  SendText("MAIL From: <" + message.from + ">\r\n", timeouts.mailMs);
  if (!ReadReply(kReplyOk, timeouts.mailMs)) return false;

  std::string address;
  std::string name;
  for (int i = 0; message.GetRecipient(i, address, name); ++i) {
    SendText("RCPT TO: <" + address + ">\r\n", timeouts.rcptMs);
    // A refused recipient does not stop the mail to the others.
    ReadReply(kReplyOk, timeouts.rcptMs);
  }

  SendText("DATA\r\n", timeouts.dataMs);
  if (!ReadReply(kReplyData, timeouts.dataMs)) return false;

  // Header and body together: a line start is a line start in either.
  SendText(StuffDots(message.header + message.body), timeouts.blockMs);
  SendText("\r\n.\r\n", timeouts.blockMs);
  return ReadReply(kReplyOk, timeouts.endOfDataMs);
}

bool CSmtpMailer::Disconnect() {
  if (!m_connected) return true;
  SendText("QUIT\r\n", m_context.timeouts.quitMs);
  const bool accepted = ReadReply(kReplyQuit, m_context.timeouts.quitMs);
  m_socket.Close();
  m_received.clear();
  m_connected = false;
  return accepted;
}

bool CSmtpMailer::PrepareMessage(CSmtpMessage& message) {
  if (!BuildHeader(message)) return false;
  if (!message.body.ends_with("\r\n")) message.body += "\r\n";
  return true;
}

bool CSmtpMailer::BuildHeader(CSmtpMessage& message) {
  if (message.GetNumRecipients() == 0) {
    m_lastError = "No Recipients";
    return false;
  }
  std::string to;
  std::string address;
  std::string name;
  for (int i = 0; message.GetRecipient(i, address, name); ++i) {
    if (i > 0) to += ",";
    to.append(name).append("<").append(address).append(">");
  }
  message.date = m_context.clock->NowSeconds();
  message.header = "Date: " + FormatMailDate(message.date) + "\r\nFrom: " + message.from + "\r\nTo: " + to +
                   "\r\nSubject: " + message.subject + "\r\nX-Mailer: <" + m_mailerName + ">\r\n\r\n";
  return true;
}

bool CSmtpMailer::CheckAddresses(const CSmtpMessage& message) {
  if (const char* flaw = Flaw(message.from, true)) {
    m_lastError = std::string("The sender address contains ") + flaw;
    return false;
  }
  std::string address;
  std::string name;
  for (int i = 0; message.GetRecipient(i, address, name); ++i) {
    const char* part = "address";
    const char* flaw = Flaw(address, true);
    if (flaw == nullptr) {
      part = "name";
      flaw = Flaw(name, false);
    }
    if (flaw != nullptr) {
      m_lastError =
          std::string("The ") + part + " of recipient " + std::to_string(i + 1) + " contains " + flaw;
      return false;
    }
  }
  return true;
}

std::string CSmtpMailer::StuffDots(std::string_view data) {
  std::string stuffed;
  stuffed.reserve(data.size() + data.size() / 16 + 8);
  bool lineStart = true;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      stuffed += "\r\n";
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') stuffed += '.';
    stuffed += c;
    lineStart = false;
  }
  return stuffed;
}

std::string FormatMailDate(int64_t seconds) {
  // By hand: strftime would follow the user's locale, and mail wants English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return {};
  char text[96];
  std::snprintf(text, sizeof(text), "%s, %02d %s %02d %02d:%02d:%02d %s", kDays[local.tm_wday % 7],
                local.tm_mday, kMonths[local.tm_mon % 12], (local.tm_year % 100 + 100) % 100, local.tm_hour,
                local.tm_min, local.tm_sec, local.tm_zone != nullptr ? local.tm_zone : "");
  return text;
}

bool SendSimpleMail(std::string server, const std::string& to, std::string from, std::string subject,
                    std::string body, MessageBoxes& boxes, const SmtpContext& context, int port) {
  CSmtpMailer mailer(std::move(server), port, context);
  CSmtpMessage message;
  message.from = std::move(from);
  // A list cut short would mail only the recipients before the fault.
  const bool listParsed = message.AddRecipients(to);
  message.subject = std::move(subject);
  message.body = std::move(body);
  std::string error = "The recipient list has a \"<\" without a \">\" after it";
  if (listParsed) {
    if (mailer.CheckAddresses(message) && mailer.Connect() && mailer.SendMail(message) &&
        mailer.Disconnect()) {
      return true;
    }
    error = mailer.GetLastErrorText();
  }
  // A quit in the middle is no failure to tell the user about.
  if (!mailer.WasCancelled()) {
    boxes.Show("Failed to send email\n\n" + error, MessageButtons::Ok, MessageIcon::Error);
  }
  // The mailer, still connected after a failed send, says QUIT only now,
  // after the box was closed.
  return false;
}

}  // namespace rs
