/*
 * Carries one mail through an SMTP dialogue, from splitting the typed server and recipient texts
 * to the final QUIT. The sending functions at the end build a message, then check its addresses,
 * connect, send and disconnect, stopping at the first step that fails. Commands leave through
 * SendText and answers come back through ReadReply, which use the TLS session while there is one
 * and the bare socket otherwise. ReadReply leaves the reply text and any failure reason in members
 * that the later steps and the callers read, so those must be read before another step overwrites
 * them.
 */
#include "alerts/smtp_mailer.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/tls_session.h"

namespace rs {
namespace {

// The secure dialogue's own steps.
constexpr SmtpReplyEntry kStartTlsReply = {220, "SMTP server refused STARTTLS"};
// Both login entries share one text, since a refusal at any point of AUTH means the same to the
// user; 334 asks for the next part and 235 ends the login.
constexpr SmtpReplyEntry kLoginAccepted = {235, "SMTP server refused the login"};
constexpr SmtpReplyEntry kLoginGoOn = {334, "SMTP server refused the login"};

// Packs three bytes into 24 bits and writes them as four digits of six bits, with '=' for each
// digit that has no byte behind it. "Hi" is 0x48 0x69, so the group is 0x486900, its digits are
// 18, 6 and 36, and the text is "SGk=". Going through unsigned char keeps bytes above 127 from
// spreading sign bits over the group. No line breaks are put in, because the result goes into a
// single command line.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

// Gives 32 hex digits for the Message-ID, two for each of 16 bytes. getrandom may deliver fewer
// bytes than asked, hence the loop that carries on at bytes + got.
std::string RandomHex() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The domain a Message-ID is made at: the sender's, else this computer's.
std::string MessageIdDomain(const std::string& from) {
  // The last '@' counts, so "a@b@c" gives "c". A text that ends in '@' has no domain and falls
  // through to the host name.
  const size_t at = from.rfind('@');
  if (at != std::string::npos && at + 1 < from.size()) return from.substr(at + 1);
  const std::string host = LocalHostName();
  return host.empty() ? "localhost" : host;
}

// What in a sender or recipient text would change the dialogue; null when
// nothing does.
const char* Flaw(std::string_view text, bool isAddress) {
  // The first flaw found is the one named. Angle brackets matter in an address alone, because that
  // is what gets wrapped in '<' and '>' in the commands; a name stands outside them.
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

// Walks the list from one ';' to the next, the last piece being the one with no ';' after it. For
// "a@b;Name <c@d>" it adds "a@b" without a name, then "c@d" with the name "Name ", whose trailing
// blank later separates name and address in the To line.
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

// Answering false past the end is what stops the loops in SendMail, BuildHeader and
// CheckAddresses, which count up from 0 without asking for the number of recipients.
bool CSmtpMessage::GetRecipient(int index, std::string& address, std::string& name) const {
  if (index < 0 || index >= GetNumRecipients()) return false;
  address = m_recipients[static_cast<size_t>(index)].address;
  name = m_recipients[static_cast<size_t>(index)].name;
  return true;
}

// None leaves the switch by break, so it shares the final return with any value outside the enum.
int DefaultSmtpPort(SmtpSecurity security) {
  switch (security) {
    case SmtpSecurity::StartTls: return 587;
    case SmtpSecurity::Tls: return 465;
    case SmtpSecurity::None: break;
  }
  return kSmtpPort;
}

// Port 0 in the result means "none given", which PortFor later turns into the default for the kind
// of encryption. "mail:2525" gives host "mail" and port 2525, while "mail:99999" stays whole with
// port 0.
SmtpServerAddress SplitSmtpServer(const std::string& text) {
  const auto portOf = [](std::string_view digits) {
    int port = 0;
    // Five digits reach 99999 at most, so the sum below can't overflow an int; the range check at
    // the end then drops what lies above 65535.
    if (digits.empty() || digits.size() > 5) return 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return 0;
      port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
  };
  // In "[::1]:465" the closing bracket is at 4, so the host is the three characters from 1, "::1",
  // and the port digits start at close + 2. Anything but a colon after the bracket leaves the text
  // whole.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string::npos) return {text, 0};
    const std::string host = text.substr(1, close - 1);
    if (close + 1 == text.size()) return {host, 0};
    if (text[close + 1] != ':') return {text, 0};
    const int port = portOf(std::string_view(text).substr(close + 2));
    return port > 0 ? SmtpServerAddress{host, port} : SmtpServerAddress{text, 0};
  }
  const size_t colon = text.find(':');
  // None, or a bare IPv6 address.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return {text, 0};
  const int port = portOf(std::string_view(text).substr(colon + 1));
  return port > 0 ? SmtpServerAddress{text.substr(0, colon), port} : SmtpServerAddress{text, 0};
}

// m_socket is built from a pump taken from m_context or m_nullPump. Members are initialised in the
// order they are declared, so both must stay declared before m_socket.
CSmtpMailer::CSmtpMailer(std::string server, int port, SmtpContext context, SmtpLogin login)
    : m_port(port),
      m_server(std::move(server)),
      m_context(std::move(context)),
      m_login(std::move(login)),
      m_socket(m_context.pump != nullptr ? *m_context.pump : m_nullPump) {}

// Disconnect sends QUIT and waits for the answer, so destroying a connected mailer can block for
// up to quitMs.
CSmtpMailer::~CSmtpMailer() {
  if (m_connected) Disconnect();
  CloseConnection();
}

// The TLS session runs over m_socket, so it is stopped and released before the socket closes. With
// m_tls empty, a later Connect starts on the bare socket again. A second call finds no session,
// which lets a failed StartTls close here and its caller do so again.
void CSmtpMailer::CloseConnection() {
  if (m_tls) m_tls->Stop();
  m_tls.reset();
  m_socket.Close();
}

// Always false, so that a step can end with "return Fail(...)". A step whose failure has nothing
// to do with the last reply must clear m_lastReply first, or that reply is quoted as the cause.
bool CSmtpMailer::Fail(std::string reason) {
  m_lastError = std::move(reason);
  // The server's own words say more than the step's text alone.
  if (!m_lastReply.empty()) m_lastError += "\n\nThe server said: " + m_lastReply;
  return false;
}

// Takes effect at the next Connect; a connection already open stays with its old server.
void CSmtpMailer::SetServerProperties(const char* server, int port) {
  if (server == nullptr) return;
  m_server = server;
  m_port = port;
}

// The pointer is kept, not the text, so `step` must outlive the call; the callers pass string
// literals.
void CSmtpMailer::SendText(std::string_view text, uint32_t timeoutMs, const char* step) {
  m_step = step;
  if (m_tls) {
    m_tls->Send(text, timeoutMs);
  } else {
    m_socket.Send(text, timeoutMs);
  }
}

// ReadReply takes a negative result as a failure or time-out, 0 as a connection closed by the
// server, and a positive one as the count of bytes now in m_replyBuffer. `room` must not exceed
// that buffer.
long CSmtpMailer::Receive(uint32_t timeoutMs, size_t room) {
  if (m_tls) return m_tls->Receive(m_replyBuffer.data(), room, timeoutMs);
  return m_socket.Receive(m_replyBuffer.data(), room, timeoutMs);
}

// The index is not checked: pass one of the kReply constants.
bool CSmtpMailer::ReadReply(int index, uint32_t timeoutMs) {
  return ReadReply(SmtpReplyTable[static_cast<size_t>(index)], timeoutMs);
}

// Collects bytes in m_received until the scanner finds a complete reply, then cuts that reply out
// and compares its code. Except when the receive itself fails, m_lastReply and m_lastReplyWhole
// hold what the server said afterwards, for failure texts and for parsing the EHLO answer.
bool CSmtpMailer::ReadReply(const SmtpReplyEntry& expected, uint32_t timeoutMs) {
  using namespace std::chrono;
  const steady_clock::time_point deadline = steady_clock::now() + milliseconds(timeoutMs);
  SmtpReplyScanner scanner;
  // Scanned before any receive, because the whole reply may already have arrived behind the
  // previous one; waiting for more would then run into the time-out.
  std::optional<SmtpReply> reply = scanner.Scan(m_received);
  while (!reply && m_received.size() < kMaxSmtpReply) {
    // The step's time-out covers the whole reply, not each receive.
    const int64_t leftMs = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // Never asks for more than is left up to kMaxSmtpReply, so m_received can't grow past the
    // limit, at which the loop ends.
    const size_t room = std::min(m_replyBuffer.size(), kMaxSmtpReply - m_received.size());
    // Once the deadline has passed leftMs is negative; without the clamp the cast would make it a
    // wait of many days.
    const long received = Receive(static_cast<uint32_t>(std::clamp<int64_t>(leftMs, 0, UINT32_MAX)), room);
    // The reason is set directly and not through Fail, as there is no reply to quote. The socket
    // is asked about the time-out under TLS too, since the session's bytes pass through it.
    if (received < 0) {
      m_lastReply.clear();
      if (m_socket.TimedOut()) {
        m_lastError = NoAnswerText(timeoutMs);
      } else {
        m_lastError = std::string("the connection failed (after ") + m_step + ")";
      }
      return false;
    }
    // What did arrive of the unfinished reply is kept as the last reply, so that Fail can quote
    // it.
    if (received == 0) {  // closed before the reply ended
      m_lastReply = SmtpReplyText(m_received);
      m_lastReplyWhole = m_received;
      m_received.clear();
      return Fail(std::string("the server closed the connection (after ") + m_step + ")");
    }
    m_received.append(m_replyBuffer.data(), static_cast<size_t>(received));
    reply = scanner.Scan(m_received);
  }
  // A reply too long to end has no code.
  const int code = reply ? reply->code : 0;
  // Without a complete reply everything received is taken; otherwise just the reply's own bytes,
  // and the rest stays in m_received for the next call.
  const size_t length = reply ? reply->length : m_received.size();
  m_lastReply = SmtpReplyText(std::string_view(m_received).substr(0, length));
  m_lastReplyWhole.assign(m_received, 0, length);
  m_received.erase(0, length);
  if (code == expected.code) return true;
  // 421: the server is closing the channel, whatever the step (RFC 5321 section 3.8).
  if (code == 421) {
    m_lastError = "the server is busy (" + m_lastReply + ")";
    return false;
  }
  // Comes after the code checks without harm: an unfinished reply has code 0, which is neither 421
  // nor a code in the tables.
  if (!reply) return Fail(std::string("the server's reply did not end within 64 KiB (after ") + m_step + ")");
  return Fail(expected.text);
}

// m_connected is set as the very last step. Disconnect and the destructor's QUIT depend on it, so
// each failure before that closes the socket itself and leaves the mailer ready for another
// Connect.
bool CSmtpMailer::Connect() {
  if (m_connected) return true;
  const SmtpTimeouts& timeouts = m_context.timeouts;
  m_received.clear();
  m_lastReply.clear();
  // Before a byte goes out: a password must never travel in the clear.
  if (!m_login.user.empty() && m_login.security == SmtpSecurity::None) {
    m_lastError = kLoginNeedsEncryption;
    return false;
  }
  if (!m_socket.Create()) {
    m_lastError = "Unable to create the socket.";
    return false;
  }
  if (!m_socket.Connect(m_server, m_port, timeouts.connectMs)) {
    m_lastError = "Unable to connect to mail server\n\nPlease check that your SMTP server name is correct";
    m_socket.Close();
    return false;
  }
  m_step = "connecting";
  // With TLS from the first byte the greeting already comes encrypted, so the handshake has to
  // precede ReadReply. StartTls closes the connection itself when it fails.
  if (m_login.security == SmtpSecurity::Tls && !StartTls()) return false;
  if (!ReadReply(kReplyGreeting, timeouts.greetingMs)) {
    // A server that waits for a TLS handshake says nothing to a plain start.
    if (m_login.security != SmtpSecurity::Tls && m_lastError.starts_with("no answer"))
      m_lastError += kPortHint;
    CloseConnection();
    return false;
  }
  // HELO is enough when neither extensions nor a login are needed. Closing the socket alone will
  // do here, because no TLS session was ever made on this path.
  if (m_login.Plain()) {
    SendText("HELO " + LocalHostName() + "\r\n", timeouts.heloMs, "HELO");
    if (!ReadReply(kReplyOk, timeouts.heloMs)) {
      m_socket.Close();
      return false;
    }
  } else if (!SecureHello()) {
    CloseConnection();
    return false;
  }
  m_connected = true;
  return true;
}

// Serves both kinds of encryption: Connect calls it before the greeting, SecureHello after the
// server's 220 to STARTTLS. Once m_tls is set, SendText and Receive go through it without their
// callers knowing.
bool CSmtpMailer::StartTls() {
  // Nothing the server sent before the handshake may count as said inside it.
  m_received.clear();
  m_tls = std::make_unique<TlsSession>(m_socket);
  const uint32_t waitMs = m_context.timeouts.greetingMs;
  if (m_tls->Start(m_server, waitMs)) return true;
  m_lastReply.clear();
  // The time-out and the session's error text are read before CloseConnection, which destroys the
  // session. The port hint is for Tls alone: with STARTTLS the server has already spoken SMTP on
  // this port.
  if (m_socket.TimedOut()) {
    m_lastError = NoAnswerText(waitMs);
  } else {
    m_lastError = "The TLS connection to " + m_server + " failed: " + m_tls->Error();
    // A plain greeting where a handshake was due: a port of the other kind.
    if (m_login.security == SmtpSecurity::Tls && m_tls->Error().starts_with("the TLS handshake failed"))
      m_lastError += kPortHint;
  }
  CloseConnection();
  return false;
}

// Runs with StartTls or Tls security only, as Connect turns down a login without encryption and
// takes the HELO path when there is neither.
bool CSmtpMailer::SecureHello() {
  const SmtpTimeouts& timeouts = m_context.timeouts;
  const std::string ehlo = "EHLO " + LocalHostName() + "\r\n";
  SendText(ehlo, timeouts.heloMs, "EHLO");
  if (!ReadReply(kReplyOk, timeouts.heloMs)) return false;
  // Parsed from the reply as received, not from m_lastReply, which holds the wording meant for
  // people.
  SmtpExtensions extensions = SmtpExtensions::Parse(m_lastReplyWhole);
  if (m_login.security == SmtpSecurity::StartTls) {
    // Stops here and does not carry on in plain text, so neither login nor mail goes out
    // unencrypted.
    if (!extensions.Has("STARTTLS")) return Fail(kNoStartTls);
    SendText("STARTTLS\r\n", timeouts.heloMs, "STARTTLS");
    if (!ReadReply(kStartTlsReply, timeouts.heloMs)) return false;
    if (!StartTls()) return false;
    // What the server offers may change once encrypted (AUTH mostly).
    SendText(ehlo, timeouts.heloMs, "EHLO");
    if (!ReadReply(kReplyOk, timeouts.heloMs)) return false;
    extensions = SmtpExtensions::Parse(m_lastReplyWhole);
  }
  // Without a user the second EHLO, or the first under Tls, ends the preparation and no AUTH is
  // sent.
  return m_login.user.empty() || LogIn(extensions);
}

// Takes the extensions of the latest EHLO, the one answered inside the encryption. PLAIN hands
// over everything in one command; LOGIN needs a 334 before the user and another before the
// password.
bool CSmtpMailer::LogIn(const SmtpExtensions& extensions) {
  const uint32_t waitMs = m_context.timeouts.heloMs;
  if (extensions.HasParameter("AUTH", "PLAIN")) {
    // The text is NUL, user, NUL, password; the empty part before the first NUL is the identity to
    // act as, here the user's own. "bob" with "pw" makes 7 bytes and so 12 digits. The first NUL
    // is built by count, because a "\0" literal would convert to an empty string.
    SendText("AUTH PLAIN " + Base64(std::string(1, '\0') + m_login.user + '\0' + m_login.password) + "\r\n",
             waitMs, "AUTH");
    return ReadReply(kLoginAccepted, waitMs);
  }
  if (extensions.HasParameter("AUTH", "LOGIN")) {
    SendText("AUTH LOGIN\r\n", waitMs, "AUTH");
    if (!ReadReply(kLoginGoOn, waitMs)) return false;
    SendText(Base64(m_login.user) + "\r\n", waitMs, "AUTH");
    if (!ReadReply(kLoginGoOn, waitMs)) return false;
    SendText(Base64(m_login.password) + "\r\n", waitMs, "AUTH");
    return ReadReply(kLoginAccepted, waitMs);
  }
  // The last reply is the EHLO answer, which would only clutter this reason, so it is dropped
  // before Fail could quote it.
  m_lastReply.clear();
  return Fail(kNoLoginMethod);
}

// Checks and header come first, so a message refused here costs no command and leaves the dialogue
// where it was. After a later failure the connection stays open, and it is up to Disconnect or the
// destructor to end it.
bool CSmtpMailer::SendMail(CSmtpMessage& message) {
  if (!m_connected) {
    m_lastError = "Must be connected";
    return false;
  }
  if (!CheckAddresses(message) || !PrepareMessage(message)) return false;
  const SmtpTimeouts& timeouts = m_context.timeouts;

  SendText("MAIL From: <" + message.from + ">\r\n", timeouts.mailMs, "MAIL FROM");
  if (!ReadReply(kReplyOk, timeouts.mailMs)) return false;

  std::string address;
  std::string name;
  for (int i = 0; message.GetRecipient(i, address, name); ++i) {
    SendText("RCPT TO: <" + address + ">\r\n", timeouts.rcptMs, "RCPT TO");
    // A refused recipient does not stop the mail to the others.
    ReadReply(kReplyOk, timeouts.rcptMs);
  }

  // A server that accepted none of the recipients can refuse here, which is where such a mail
  // fails.
  SendText("DATA\r\n", timeouts.dataMs, "DATA");
  if (!ReadReply(kReplyData, timeouts.dataMs)) return false;

  // Header and body together: a line start is a line start in either.
  SendText(StuffDots(message.header + message.body), timeouts.blockMs, "the message");
  // Sent apart from the data, since StuffDots would double its dot and the server would go on
  // waiting for the end. The 250 that follows is the server's word that it has taken the mail, and
  // it gets the longest of the default waits.
  SendText("\r\n.\r\n", timeouts.blockMs, "the message");
  return ReadReply(kReplyOk, timeouts.endOfDataMs);
}

// Whatever the answer to QUIT, the mailer ends up unconnected with no bytes left over, so that a
// later Connect can't mistake old ones for its greeting.
bool CSmtpMailer::Disconnect() {
  if (!m_connected) return true;
  SendText("QUIT\r\n", m_context.timeouts.quitMs, "QUIT");
  const bool accepted = ReadReply(kReplyQuit, m_context.timeouts.quitMs);
  CloseConnection();
  m_received.clear();
  m_connected = false;
  return accepted;
}

// The header is built first because that can fail, and the body is then left untouched. The line
// end is added only when missing, so sending the same message again doesn't lengthen it.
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
    // Two recipients, "a@b" and "c@d" with the name "Name ", become "<a@b>,Name <c@d>".
    to.append(name).append("<").append(address).append(">");
  }
  message.date = m_context.clock->NowSeconds();
  const std::string idPart = m_context.messageIdPart ? m_context.messageIdPart() : RandomHex();
  // Ends in an empty line, which separates header and body; SendMail joins the two with nothing in
  // between.
  message.header = "Date: " + FormatMailDate(message.date) + "\r\nFrom: " + message.from + "\r\nTo: " + to +
                   "\r\nSubject: " + message.subject + "\r\nMessage-ID: <" + idPart + "@" +
                   MessageIdDomain(message.from) + ">\r\nX-Mailer: <" + m_mailerName + ">\r\n\r\n";
  return true;
}

// Stops at the first flaw and counts recipients from 1 in the text. SendOne calls it before
// connecting, so that a bad address costs no connection, and SendMail repeats it for callers that
// come straight to it.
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

// ".a\n.\r\nb" comes out as "..a\r\n..\r\nb": both lines that start with a dot gain one, and the
// bare LF becomes CR LF.
std::string CSmtpMailer::StuffDots(std::string_view data) {
  std::string stuffed;
  stuffed.reserve(data.size() + data.size() / 16 + 8);
  // The first character of the data begins a line as well, though no line end comes before it.
  bool lineStart = true;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      stuffed += "\r\n";
      // The LF of a CR LF pair is skipped, or one line end would turn into two.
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

// 30000 reads as "30 s" and 1500 as "1500 ms", so no wait is rounded.
std::string CSmtpMailer::NoAnswerText(uint32_t timeoutMs) const {
  const std::string wait =
      timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s" : std::to_string(timeoutMs) + " ms";
  return "no answer from the server within " + wait + " (after " + m_step + ")";
}

std::string FormatMailDate(int64_t seconds) {
  // By hand: strftime would follow the user's locale, and mail wants English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time that can't be expressed as a calendar date gives an empty text.
  if (localtime_r(&time, &local) == nullptr) return {};
  // The offset becomes minutes, and the sign is split off so that it is printed once: -12600
  // seconds are -210 minutes, zone is 210, and the text ends in "-0330".
  const long offset = local.tm_gmtoff / 60;
  const long zone = (offset < 0 ? -offset : offset);
  char text[96];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', zone / 60, zone % 60);
  return text;
}

namespace {

// One whole mail on a fresh mailer; false with `error` set.
bool SendOne(CSmtpMailer& mailer, const std::string& to, std::string from, std::string subject,
             std::string body, std::string& error) {
  CSmtpMessage message;
  message.from = std::move(from);
  // A list cut short would mail only the recipients before the fault.
  const bool listParsed = message.AddRecipients(to);
  message.subject = std::move(subject);
  message.body = std::move(body);
  // Reported before Connect, so a faulty list sends nothing, not even to the recipients already
  // parsed.
  if (!listParsed) {
    error = "The recipient list has a \"<\" without a \">\" after it";
    return false;
  }
  // Each step runs only if the one before succeeded, so the last error still belongs to the step
  // that failed. The mail counts as sent once QUIT has been answered too.
  if (mailer.CheckAddresses(message) && mailer.Connect() && mailer.SendMail(message) && mailer.Disconnect())
    return true;
  error = mailer.GetLastErrorText();
  return false;
}

// A port typed with the server wins over the security setting; without one, StartTls gives 587.
int PortFor(const SmtpServerAddress& server, const SmtpLogin& login) {
  return server.port > 0 ? server.port : DefaultSmtpPort(login.security);
}

}  // namespace

// The outcome is put together before the local mailer is destroyed, so the QUIT of its destructor
// can't change the error or the cancelled flag, though the caller waits for it.
MailOutcome DeliverMail(const SmtpServerAddress& server, const SmtpLogin& login, const std::string& to,
                        std::string from, std::string subject, std::string body, const SmtpContext& context) {
  CSmtpMailer mailer(server.host, PortFor(server, login), context, login);
  std::string error;
  if (SendOne(mailer, to, std::move(from), std::move(subject), std::move(body), error))
    return {true, false, {}};
  // A mailer still connected after a failed send says QUIT on the way out.
  return {false, mailer.WasCancelled(), error};
}

bool SendMailOrTell(const SmtpServerAddress& server, const SmtpLogin& login, const std::string& to,
                    std::string from, std::string subject, std::string body, MessageBoxes& boxes,
                    const SmtpContext& context) {
  CSmtpMailer mailer(server.host, PortFor(server, login), context, login);
  std::string error;
  if (SendOne(mailer, to, std::move(from), std::move(subject), std::move(body), error)) return true;
  // A quit in the middle is no failure to tell the user about.
  if (!mailer.WasCancelled()) {
    boxes.Show("Failed to send email\n\n" + error, MessageButtons::Ok, MessageIcon::Error);
  }
  // The mailer, still connected after a failed send, says QUIT only now,
  // after the box was closed.
  return false;
}

// The empty login means no encryption and no user, so this takes the plain HELO path. A port of 0
// or less falls back to 25 in PortFor.
bool SendSimpleMail(std::string server, const std::string& to, std::string from, std::string subject,
                    std::string body, MessageBoxes& boxes, const SmtpContext& context, int port) {
  return SendMailOrTell({std::move(server), port}, {}, to, std::move(from), std::move(subject),
                        std::move(body), boxes, context);
}

}  // namespace rs
