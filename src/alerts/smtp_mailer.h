#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/smtp_reply.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/tcp_socket.h"

namespace rs {

class TlsSession;

// The port of the plain dialogue; tests pass another.
inline constexpr int kSmtpPort = 25;

// "SmtpSecurity": how the connection is protected.
enum class SmtpSecurity : int32_t {
  None = 0,      // the plain dialogue
  StartTls = 1,  // plain, then STARTTLS before anything else
  Tls = 2,       // TLS from the first byte
};

// The port when "SmtpServer" names none: 25, 587 or 465.
int DefaultSmtpPort(SmtpSecurity security);

struct SmtpServerAddress {
  std::string host;  // as typed, without the port (and without brackets)
  int port = 0;      // 0: none given
};

// "host", "host:port", "[v6-address]:port" or "[v6-address]". A text with
// more than one colon outside brackets is a bare IPv6 address; a port that
// is not 1 to 65535 leaves the whole text as the host, which then fails to
// connect.
SmtpServerAddress SplitSmtpServer(const std::string& text);

// How one mail reaches its server beyond the plain dialogue.
struct SmtpLogin {
  SmtpSecurity security = SmtpSecurity::None;
  std::string user;  // empty: no login
  std::string password;

  // Neither encryption nor a login: exactly the plain dialogue.
  bool Plain() const { return security == SmtpSecurity::None && user.empty(); }
};

inline constexpr const char* kLoginNeedsEncryption =
    "A login needs an encrypted connection: set the security to STARTTLS or TLS. Nothing was sent";
inline constexpr const char* kNoStartTls =
    "The server offers no STARTTLS, so the mail was not sent (it would have gone unencrypted)";
// Added to a failure that a port of the other kind of encryption gives.
inline constexpr const char* kPortHint = "; the port may expect STARTTLS (587) or TLS (465)";
inline constexpr const char* kNoLoginMethod = "The server offers neither AUTH PLAIN nor AUTH LOGIN";

struct SmtpReplyEntry {
  int code;
  const char* text;
};

// The reply expected at each step and the text used when another code comes.
inline constexpr std::array<SmtpReplyEntry, 4> SmtpReplyTable = {{
    {250, "SMTP server error"},
    {220, "SMTP server not available"},
    {354, "SMTP server not ready for data"},
    {221, "SMTP server didn't terminate session"},
}};

// Indexes into SmtpReplyTable.
inline constexpr int kReplyOk = 0;        // HELO, MAIL, each RCPT, end of data
inline constexpr int kReplyGreeting = 1;  // the greeting after connecting
inline constexpr int kReplyData = 2;      // DATA
inline constexpr int kReplyQuit = 3;      // QUIT

// How long each wait of the dialogue may last, in milliseconds. The defaults
// are the client time-outs of RFC 5321 (section 4.5.3.2); tests pass short ones.
struct SmtpTimeouts {
  static constexpr uint32_t kMinute = 60'000;
  uint32_t connectMs = 5 * kMinute;  // name resolution and TCP connect together
  uint32_t greetingMs = 5 * kMinute;
  uint32_t heloMs = 5 * kMinute;
  uint32_t mailMs = 5 * kMinute;
  uint32_t rcptMs = 5 * kMinute;
  uint32_t dataMs = 2 * kMinute;
  uint32_t blockMs = 3 * kMinute;  // each block sent after DATA
  uint32_t endOfDataMs = 10 * kMinute;
  uint32_t quitMs = 5 * kMinute;
};

// What the mailer needs from outside.
struct SmtpContext {
  // Runs between the slices of every socket wait; none: nothing to dispatch.
  MessagePump* pump = nullptr;
  // The clock that dates the message.
  Clock* clock = &RealClock();
  SmtpTimeouts timeouts;
  // The random part of the Message-ID; none: 16 random bytes in hex.
  std::function<std::string()> messageIdPart = {};
};

struct CSmtpRecipient {
  std::string address;
  std::string name;  // empty when none
};

// One plain-text mail. The strings are set directly by its user; SendMail
// rewrites header, date and body.
class CSmtpMessage {
 public:
  CSmtpMessage() = default;
  virtual ~CSmtpMessage() = default;
  CSmtpMessage(const CSmtpMessage&) = default;
  CSmtpMessage& operator=(const CSmtpMessage&) = default;

  // Always true.
  bool AddRecipient(std::string address, std::string name = {});
  // Parses "a@b;Name <c@d>": pieces split at every ';' (an empty one gives a
  // recipient with an empty address), no blanks trimmed; a piece with '<'
  // must have a later '>', else parsing stops there and answers false with
  // the recipients before it kept.
  bool AddRecipients(const std::string& list);
  // False, outputs untouched, unless 0 <= index < count.
  bool GetRecipient(int index, std::string& address, std::string& name) const;
  int GetNumRecipients() const { return static_cast<int>(m_recipients.size()); }

  std::string from;
  std::string subject;
  std::string header;
  int64_t date = 0;  // seconds since the epoch, set when the header is built
  std::string body;

 private:
  std::vector<CSmtpRecipient> m_recipients;
};

// One connection to an SMTP server, without authentication or encryption.
// Every command is sent as one block and its reply is read whole, however
// its bytes arrive: every line up to the final one (see FindSmtpReply), at
// most kMaxSmtpReply bytes, within the step's time-out.
class CSmtpMailer {
 public:
  explicit CSmtpMailer(std::string server, int port = kSmtpPort, SmtpContext context = {},
                       SmtpLogin login = {});
  // A connection still open (a send failed after Connect) is ended with QUIT.
  virtual ~CSmtpMailer();
  CSmtpMailer(const CSmtpMailer&) = delete;
  CSmtpMailer& operator=(const CSmtpMailer&) = delete;

  // Builds the header block and ends the body with CR LF.
  virtual bool PrepareMessage(CSmtpMessage& message);

  // Opens the connection, reads the greeting and says HELO; true at once if
  // already connected. With encryption or a login: TLS first (Tls), EHLO,
  // STARTTLS and EHLO again (StartTls), then AUTH PLAIN or AUTH LOGIN,
  // whichever the server offers, PLAIN first. A login without encryption
  // fails before connecting, and a server without STARTTLS before anything
  // of the mail is sent.
  bool Connect();
  // MAIL, one RCPT per recipient (a refusal does not stop the dialogue),
  // DATA, header and body stuffed together, and the end marker. A message
  // that CheckAddresses refuses fails before MAIL. A failure leaves the
  // connection open.
  bool SendMail(CSmtpMessage& message);
  // QUIT; true at once if not connected, else whether the server said 221.
  // The socket is closed either way.
  bool Disconnect();

  std::string GetLastErrorText() const { return m_lastError; }
  // True once a wait gave up because the application is quitting.
  bool WasCancelled() const { return m_socket.Cancelled(); }
  bool IsConnected() const { return m_connected; }

  // Fails with "No Recipients" when there is none; dates the message now
  // and gives it a Message-ID at the sender's domain.
  bool BuildHeader(CSmtpMessage& message);
  // The sender and the recipients go into commands and header lines as they
  // stand, so none of them may hold a CR, LF or NUL (which would end the
  // line and start a command or header of its own), nor may an address hold
  // '<' or '>' (which would end the path and add to the command). False with
  // the last error naming the reason otherwise.
  bool CheckAddresses(const CSmtpMessage& message);
  // The mail data (header block and body) as sent: every line end, CR LF or
  // a bare LF or CR, goes out as CR LF, since servers refuse bare ones (and
  // some would take them for line ends, which could end the data early);
  // every line that begins with a dot gets one more, which the server takes
  // away again (RFC 5321 section 4.5.2), so no line of the data is the end
  // marker.
  static std::string StuffDots(std::string_view data);

  // A null server leaves both unchanged.
  void SetServerProperties(const char* server, int port);
  const std::string& GetServerHostName() const { return m_server; }
  int GetPort() const { return m_port; }
  const std::string& GetMailerName() const { return m_mailerName; }

 private:
  // Reads one whole reply; false with the last error set when the receive
  // fails or runs out of time ("Socket Error"), when the server closes or
  // sends more than kMaxSmtpReply bytes before the reply ends (code 0), or
  // when the final line carries another code than the table entry's.
  bool ReadReply(int index, uint32_t timeoutMs);
  bool ReadReply(const SmtpReplyEntry& expected, uint32_t timeoutMs);
  // Results are not looked at: a broken connection shows at the next reply.
  // `step` names the command in failure texts ("after DATA").
  void SendText(std::string_view text, uint32_t timeoutMs, const char* step);
  // "no answer from the server within 30 s (after STARTTLS)".
  std::string NoAnswerText(uint32_t timeoutMs) const;
  long Receive(uint32_t timeoutMs, size_t room);
  // EHLO, STARTTLS and AUTH after the greeting; false with the last error set.
  bool SecureHello();
  bool StartTls();
  bool LogIn(const SmtpExtensions& extensions);
  // The step failed with `reason`, quoting the server's last reply when due.
  bool Fail(std::string reason);
  void CloseConnection();

  std::string m_lastError = "OK";
  bool m_connected = false;
  int m_port;
  std::string m_mailerName = "RS Mail";
  std::string m_server;
  SmtpContext m_context;
  SmtpLogin m_login;
  NullMessagePump m_nullPump;  // when the context gives none
  TcpSocket m_socket;
  std::unique_ptr<TlsSession> m_tls;       // while the connection is encrypted
  const char* m_step = "connecting";       // what the server was last asked
  std::string m_lastReply;                 // the server's last reply, in words
  std::string m_lastReplyWhole;            // and as received
  std::array<char, 1024> m_replyBuffer{};  // one receive
  // Bytes received and not yet taken by a reply: a server may send the
  // start of the next reply with the end of this one.
  std::string m_received;
};

// "%a, %d %b %Y %H:%M:%S %z" in local time with English names whatever the
// locale, e.g. "Tue, 14 Nov 2023 22:13:20 +0000": the four-digit year and
// the numeric zone of RFC 5322 (two-digit years and zone names are obsolete
// forms that filters count against a mail).
std::string FormatMailDate(int64_t seconds);

// How one mail went; `error` is empty when it was sent.
struct MailOutcome {
  bool sent = false;
  bool cancelled = false;  // the application is quitting
  std::string error;
};

// Sends one mail with the given protection and login, showing nothing.
MailOutcome DeliverMail(const SmtpServerAddress& server, const SmtpLogin& login, const std::string& to,
                        std::string from, std::string subject, std::string body, const SmtpContext& context);

// As DeliverMail, but a failure is shown in a message box ("Failed to send
// email\n\n" and the reason; none for a quit), after which a connection that
// is still open says QUIT. False when the mail was not sent.
bool SendMailOrTell(const SmtpServerAddress& server, const SmtpLogin& login, const std::string& to,
                    std::string from, std::string subject, std::string body, MessageBoxes& boxes,
                    const SmtpContext& context);

// Sends one mail through server (port 25 unless given). A recipient list
// that does not parse, or a sender or recipient that CheckAddresses refuses,
// fails before anything is sent. On failure shows "Failed to send email\n\n"
// and the last error in a message box with the stop icon, and answers false;
// a send that ended because the application is quitting fails without a box.
bool SendSimpleMail(std::string server, const std::string& to, std::string from, std::string subject,
                    std::string body, MessageBoxes& boxes, const SmtpContext& context = {},
                    int port = kSmtpPort);

}  // namespace rs
