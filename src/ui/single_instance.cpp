#include "ui/single_instance.h"

#include <QLocalSocket>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace rs {

namespace {

constexpr const char* kForwardRequest = "forward\n";
// A socket's path must fit in sockaddr_un's 108 bytes.
constexpr size_t kLongestSocketPath = 100;
// A copy that holds the lock but does not listen yet is still starting:
// it is given this long to begin listening.
constexpr auto kStartingCopyWait = std::chrono::seconds(5);

}  // namespace

std::filesystem::path SingleInstance::SocketPath(const std::filesystem::path& storeFile) {
  if (storeFile.empty()) return {};
  // Beside the store, in its folder that only the user can enter.
  const std::filesystem::path beside = storeFile.string() + ".socket";
  if (beside.string().size() <= kLongestSocketPath) return beside;
  // Otherwise in the user's runtime folder, under a name made from the
  // store's path.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  char name[64];
  std::snprintf(name, sizeof name, "ridge-sentinel-%016zx.socket",
                std::hash<std::string>()(storeFile.string()));
  const std::filesystem::path inRuntime = std::filesystem::path(runtime) / name;
  return inRuntime.string().size() <= kLongestSocketPath ? inRuntime : std::filesystem::path();
}

SingleInstance::SingleInstance(const std::filesystem::path& storeFile, QObject* parent)
    : QObject(parent), m_lock(storeFile) {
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
    case InstanceLock::State::Failed: m_claim = Claim::Alone; return;
  }
}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
}

void SingleInstance::Listen(const std::filesystem::path& socket) {
  // Only the lock's holder gets here, so a socket left there is a dead
  // copy's and may go.
  QLocalServer::removeServer(QString::fromStdString(socket.string()));
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(QString::fromStdString(socket.string()))) {
    m_server.reset();
    return;
  }
  connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        while (peer->canReadLine()) {
          if (peer->readLine() == kForwardRequest) emit activationRequested();
        }
      });
    }
  });
}

bool SingleInstance::AskToComeForward(const std::filesystem::path& socket) {
  const auto deadline = std::chrono::steady_clock::now() + kStartingCopyWait;
  do {
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString(socket.string()));
    if (peer.waitForConnected(500)) {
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
