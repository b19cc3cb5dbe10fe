#include "ui/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/user_folders.h"

namespace rs {

namespace {

constexpr const char* kForwardRequest = "forward\n";
// "import", one address a line, an empty line; answered "imported ADDED
// LISTED" or "busy".
constexpr const char* kImportRequest = "import\n";
// Answered "addresses COUNT" and that many lines, or "busy".
constexpr const char* kExportRequest = "export\n";
constexpr const char* kBusyAnswer = "busy\n";
// How long the other side waits for the copy's answer.
constexpr int kAnswerWaitMs = 10000;
// A socket's path must fit in sockaddr_un's 108 bytes.
constexpr size_t kLongestSocketPath = 100;
// A copy that holds the lock but does not listen yet is still starting:
// it is given this long to begin listening.
constexpr auto kStartingCopyWait = std::chrono::seconds(5);
// Out of descriptors, accepting waits this long before it tries again, so
// that the pending starts are taken up once connections have ended.
constexpr int kAcceptPauseMs = 200;
// Connections taken at one wake-up, so that a flood cannot hold the loop.
constexpr int kAcceptsPerWake = 64;

// Ends a peer's connection; the object goes once the loop is back.
void End(QLocalSocket* peer) {
  peer->abort();
  peer->deleteLater();
}

// Whether the process at the other end of the connection runs as this
// user: the copy answers no one else, and the other side believes no one
// else's answer (a socket in a folder others could reach may be theirs).
bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::geteuid();
}

// A line of the protocol carries no line end of its own.
bool FitsOnALine(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

// The client's side of a connection, with every wait bounded.
class PeerConnection {
 public:
  explicit PeerConnection(const std::filesystem::path& socket) {
    const std::string path = socket.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                      !PeerIsThisUser(m_fd))) {
      ::close(m_fd);
      m_fd = -1;
    }
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  }
  ~PeerConnection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  bool connected() const { return m_fd >= 0; }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (!Wait(POLLOUT)) return false;
      const ssize_t sent =
          ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }

  // The next line, without its line end.
  bool ReadLine(std::string& line) {
    while (true) {
      const size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return true;
      }
      if (!Wait(POLLIN)) return false;
      char chunk[4096];
      const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return false;
      m_buffer.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  bool Wait(short events) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          m_deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{m_fd, events, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
  }

  int m_fd = -1;
  std::chrono::steady_clock::time_point m_deadline;
  std::string m_buffer;
};

}  // namespace

std::string GuardRefusedMessage(const std::filesystem::path& lockPath, const std::string& reason) {
  return "The lock that keeps a second copy of the program off the stored settings and site list cannot "
         "be taken:\n" +
         lockPath.string() + "\n(" + reason +
         ").\n\nTwo copies on one store would write over each other's changes, so the program does not "
         "start. Remove that file or put the cause right, and start the program again.";
}

std::string StoreFolderRefusedMessage(const std::filesystem::path& folder, const std::string& reason) {
  return "The folder of the stored settings and site list cannot be used:\n" + folder.string() + "\n(" +
         reason +
         ").\n\nAnother user could have put settings and addresses of their own there, so the program does "
         "not start. Make the folder yours and writable by you alone, and start the program again.";
}

std::filesystem::path SingleInstance::SocketPath(const std::filesystem::path& storeFile) {
  if (storeFile.empty()) return {};
  // Beside the store, in its folder that only the user can enter.
  std::filesystem::path beside = storeFile.string() + ".socket";
  if (beside.string().size() <= kLongestSocketPath) return beside;
  // Otherwise in the user's runtime folder, under a name made from the
  // store's path.
  const char* runtime =
      std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): never written by the program
  if (runtime == nullptr || runtime[0] != '/') return {};
  // Only a folder that no one else can write to: another user could put a
  // socket of their own in its place.
  if (!FolderRefusal(runtime).empty()) return {};
  char name[64];
  std::snprintf(name, sizeof name, "ridge-sentinel-%016zx.socket",
                std::hash<std::string>()(storeFile.string()));
  const std::filesystem::path inRuntime = std::filesystem::path(runtime) / name;
  return inRuntime.string().size() <= kLongestSocketPath ? inRuntime : std::filesystem::path();
}

SingleInstance::SingleInstance(const std::filesystem::path& storeFile, QObject* parent,
                               InstancePeerLimits limits)
    : QObject(parent), m_lock(storeFile), m_limits(limits) {
  const std::filesystem::path socket = SocketPath(storeFile);
  switch (m_lock.state()) {
    case InstanceLock::State::Held:
      m_claim = Claim::First;
      if (!socket.empty()) Listen(socket);
      return;
    case InstanceLock::State::HeldByOther:
      m_claim = Claim::Other;
      if (socket.empty() || !AskToComeForward(socket)) {
        std::fprintf(stderr, "ridge-sentinel: another copy already runs on %s\n", storeFile.c_str());
      }
      return;
    case InstanceLock::State::Failed: m_claim = Claim::Refused; return;
  }
}

SingleInstance::~SingleInstance() {
  if (m_listenFd < 0) return;
  m_notifier.reset();
  ::close(m_listenFd);
  ::unlink(m_socketPath.c_str());
}

void SingleInstance::Listen(const std::filesystem::path& socket) {
  const std::string path = socket.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;
  path.copy(address.sun_path, path.size());
  // Only the lock's holder gets here, so a socket left there is a dead
  // copy's and may go.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return;
  }
  m_listenFd = fd;
  m_socketPath = socket;
  m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { AcceptPending(); });
}

void SingleInstance::AcceptPending() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Serve(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // No descriptor (or memory) for the connection: it waits in the queue,
    // and the socket stays where later starts look for it.
    m_notifier->setEnabled(false);
    QTimer::singleShot(kAcceptPauseMs, this, [this] { m_notifier->setEnabled(true); });
    return;
  }
}

void SingleInstance::Serve(int fd) {
  if (!PeerIsThisUser(fd) || m_peers >= m_limits.mostPeers) {
    ::close(fd);
    return;
  }
  auto* peer = new QLocalSocket(this);
  if (!peer->setSocketDescriptor(fd)) {
    ::close(fd);
    delete peer;
    return;
  }
  ++m_peers;
  connect(peer, &QObject::destroyed, this, [this, peer] {
    --m_peers;
    m_imports.erase(peer);
  });
  // Lines are short; a longer message fills the buffer and ends the
  // connection, rather than the buffer growing with what the client sends.
  peer->setReadBufferSize(m_limits.longestMessageBytes);
  auto* idle = new QTimer(peer);
  idle->setSingleShot(true);
  idle->setInterval(m_limits.idleMs);
  connect(idle, &QTimer::timeout, peer, [peer] { End(peer); });
  connect(peer, &QLocalSocket::readyRead, this, [this, peer, idle] {
    idle->start();
    ReadRequests(peer);
  });
  connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
    ReadRequests(peer);
    peer->deleteLater();
  });
  idle->start();
}

void SingleInstance::ReadRequests(QLocalSocket* peer) {
  while (peer->canReadLine()) {
    const QByteArray line = peer->readLine();
    if (m_imports.count(peer) != 0) {
      TakeImportLine(peer, line);
    } else if (line == kForwardRequest) {
      emit activationRequested();
    } else if (line == kImportRequest) {
      m_imports[peer];
      // An address may be longer than a message: an import is bounded by
      // its own limit, what it holds and what waits to be read together.
      peer->setReadBufferSize(m_limits.longestImportBytes + 1);
    } else if (line == kExportRequest) {
      AnswerExport(peer);
    }
  }
  const auto import = m_imports.find(peer);
  if (import != m_imports.end() ? import->second.bytes + peer->bytesAvailable() > m_limits.longestImportBytes
                                : peer->bytesAvailable() >= m_limits.longestMessageBytes) {
    m_imports.erase(peer);
    End(peer);
  }
}

void SingleInstance::SetListHandlers(ImportHandler import, ExportHandler exportList) {
  m_import = std::move(import);
  m_export = std::move(exportList);
}

void SingleInstance::TakeImportLine(QLocalSocket* peer, const QByteArray& line) {
  PendingImport& pending = m_imports[peer];
  const QByteArray address = line.endsWith('\n') ? line.chopped(1) : line;
  if (!address.isEmpty()) {
    pending.bytes += line.size();
    // Bounded, as every other message is.
    if (pending.bytes > m_limits.longestImportBytes) {
      m_imports.erase(peer);
      End(peer);
      return;
    }
    pending.addresses.push_back(address.toStdString());
    return;
  }
  const std::vector<std::string> addresses = std::move(pending.addresses);
  m_imports.erase(peer);
  peer->setReadBufferSize(m_limits.longestMessageBytes);
  // The sender waits for its answer meanwhile, however long the rows take.
  if (auto* idle = peer->findChild<QTimer*>()) idle->stop();
  ImportReply reply = [peer = QPointer<QLocalSocket>(peer)](std::optional<ListImportAnswer> answer) {
    if (!peer) return;
    peer->write(answer ? "imported " + QByteArray::number(answer->added) + " " +
                             QByteArray::number(answer->alreadyListed) + "\n"
                       : QByteArray(kBusyAnswer));
    peer->flush();
  };
  if (m_import) {
    m_import(addresses, std::move(reply));
  } else {
    reply(std::nullopt);
  }
}

void SingleInstance::AnswerExport(QLocalSocket* peer) {
  const std::optional<std::vector<std::string>> addresses = m_export ? m_export() : std::nullopt;
  if (!addresses) {
    peer->write(kBusyAnswer);
    peer->flush();
    return;
  }
  QByteArray lines;
  int count = 0;
  for (const std::string& address : *addresses) {
    // An address that holds a line end cannot be told on a line of its own.
    if (!FitsOnALine(address)) continue;
    lines += QByteArray::fromStdString(address) + '\n';
    ++count;
  }
  peer->write("addresses " + QByteArray::number(count) + "\n" + lines);
  peer->flush();
}

PeerRequest SingleInstance::SendImport(const std::filesystem::path& socket,
                                       const std::vector<std::string>& addresses, ListImportAnswer& answer) {
  PeerConnection peer(socket);
  if (!peer.connected()) return PeerRequest::NoCopy;
  std::string request = kImportRequest;
  for (const std::string& address : addresses)
    if (!address.empty() && FitsOnALine(address)) request += address + "\n";
  request += "\n";
  std::string line;
  if (!peer.Send(request) || !peer.ReadLine(line)) return PeerRequest::NoCopy;
  int added = 0;
  int listed = 0;
  char end = 0;
  if (std::sscanf(line.c_str(), "imported %d %d%c", &added, &listed, &end) == 2) {
    answer = {added, listed};
    return PeerRequest::Done;
  }
  return line + "\n" == kBusyAnswer ? PeerRequest::Busy : PeerRequest::NoCopy;
}

PeerRequest SingleInstance::RequestExport(const std::filesystem::path& socket,
                                          std::vector<std::string>& addresses) {
  PeerConnection peer(socket);
  if (!peer.connected()) return PeerRequest::NoCopy;
  std::string line;
  if (!peer.Send(kExportRequest) || !peer.ReadLine(line)) return PeerRequest::NoCopy;
  if (line + "\n" == kBusyAnswer) return PeerRequest::Busy;
  int count = 0;
  char end = 0;
  if (std::sscanf(line.c_str(), "addresses %d%c", &count, &end) != 1 || count < 0) return PeerRequest::NoCopy;
  std::vector<std::string> received;
  for (int i = 0; i < count; ++i) {
    if (!peer.ReadLine(line)) return PeerRequest::NoCopy;
    received.push_back(line);
  }
  addresses = std::move(received);
  return PeerRequest::Done;
}

bool SingleInstance::AskToComeForward(const std::filesystem::path& socket) {
  const auto deadline = std::chrono::steady_clock::now() + kStartingCopyWait;
  do {
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString(socket.string()));
    if (peer.waitForConnected(500)) {
      if (!PeerIsThisUser(static_cast<int>(peer.socketDescriptor()))) return false;
      peer.write(kForwardRequest);
      const bool sent = peer.waitForBytesWritten(2000);
      peer.disconnectFromServer();
      if (sent) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace rs
