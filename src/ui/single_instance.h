#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/instance_lock.h"

class QLocalSocket;
class QSocketNotifier;

namespace rs {

// What a later start may cost the running copy. Only this user can reach the
// socket, but a stray client (or many) must not grow the program's memory or
// take the descriptors it needs for its own work.
struct InstancePeerLimits {
  qint64 longestMessageBytes = 4096;     // a message without a line end beyond it ends the connection
  int idleMs = 5000;                     // a connection that sends nothing for this long is ended
  int mostPeers = 32;                    // connections beyond it are closed at once
  qint64 longestImportBytes = 16 << 20;  // an import that sends more ends the connection
};

// What the running copy answers an import: how many of the addresses it
// added and how many it already listed.
struct ListImportAnswer {
  int added = 0;
  int alreadyListed = 0;
};

// How a request to the running copy went.
enum class PeerRequest {
  Done,    // answered
  Busy,    // the copy is starting or ending: it takes no rows now
  NoCopy,  // nobody answered on the socket
};

// The box of a start that cannot take the guard of its store.
std::string GuardRefusedMessage(const std::filesystem::path& lockPath, const std::string& reason);
// The box of a start whose store lies in a folder that is not the user's alone.
std::string StoreFolderRefusedMessage(const std::filesystem::path& folder, const std::string& reason);

// Keeps two copies of the program off one store: the first start on a store
// holds its lock and listens on a local socket named after it; a later start
// on the same store asks that copy to come forward and ends. Another store
// (another user, another XDG_CONFIG_HOME) has a guard of its own.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    First,    // this process runs the store and answers later starts
    Other,    // another copy runs the store: this one ends
    Refused,  // the guard cannot be taken (see refusal()): this one must not run on the store
  };

  explicit SingleInstance(const std::filesystem::path& storeFile, QObject* parent = nullptr,
                          InstancePeerLimits limits = {});
  ~SingleInstance() override;

  Claim claim() const { return m_claim; }
  // Refused: the lock's path and why it cannot be taken.
  const std::filesystem::path& lockPath() const { return m_lock.path(); }
  const std::string& refusal() const { return m_lock.reason(); }
  // Refused because of the store's folder: that folder; empty otherwise.
  const std::filesystem::path& refusedFolder() const { return m_lock.refusedFolder(); }
  // The socket of the store's guard; empty when its path would be too long
  // for a socket and no runtime folder can take it.
  static std::filesystem::path SocketPath(const std::filesystem::path& storeFile);

  // What the copy does with the site list on behalf of `--import` and
  // `--export`; each answers nothing while the copy takes no rows (then the
  // other side tries again). Without a handler the copy answers so too.
  // The import's answer may come later (once the rows are stored), through
  // the reply it is handed, which is called once, on this thread.
  using ImportReply = std::function<void(std::optional<ListImportAnswer>)>;
  using ImportHandler = std::function<void(const std::vector<std::string>& addresses, ImportReply reply)>;
  using ExportHandler = std::function<std::optional<std::vector<std::string>>()>;
  void SetListHandlers(ImportHandler import, ExportHandler exportList);

  // The other side: hands the addresses to the copy that answers on the
  // socket, or asks it for every address of its list.
  static PeerRequest SendImport(const std::filesystem::path& socket,
                                const std::vector<std::string>& addresses, ListImportAnswer& answer);
  static PeerRequest RequestExport(const std::filesystem::path& socket, std::vector<std::string>& addresses);

 signals:
  // A later start on the same store asked this copy to come forward.
  void activationRequested();

 private:
  void Listen(const std::filesystem::path& socket);
  void AcceptPending();
  void Serve(int fd);
  void ReadRequests(QLocalSocket* peer);
  void TakeImportLine(QLocalSocket* peer, const QByteArray& line);
  void AnswerExport(QLocalSocket* peer);
  static bool AskToComeForward(const std::filesystem::path& socket);

  InstanceLock m_lock;
  const InstancePeerLimits m_limits;
  // The listening socket is the program's own rather than a QLocalServer's,
  // which closes itself and removes the socket file when an accept fails
  // (no descriptor left): later starts would then find no copy to bring
  // forward.
  int m_listenFd = -1;
  std::filesystem::path m_socketPath;
  std::unique_ptr<QSocketNotifier> m_notifier;
  int m_peers = 0;
  ImportHandler m_import;
  ExportHandler m_export;
  // The addresses of the imports still being sent, by connection.
  struct PendingImport {
    std::vector<std::string> addresses;
    qint64 bytes = 0;
  };
  std::unordered_map<QLocalSocket*, PendingImport> m_imports;
  Claim m_claim = Claim::Refused;
};

}  // namespace rs
