#pragma once

#include <QLocalServer>
#include <QObject>
#include <filesystem>
#include <memory>

#include "platform/instance_lock.h"

namespace rs {

// Keeps two copies of the program off one store: the first start on a store
// holds its lock and listens on a local socket named after it; a later start
// on the same store asks that copy to come forward and ends. Another store
// (another user, another XDG_CONFIG_HOME) has a guard of its own.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    First,  // this process runs the store and answers later starts
    Other,  // another copy runs the store: this one ends
    Alone,  // no guard could be set up: this one runs without it
  };

  explicit SingleInstance(const std::filesystem::path& storeFile, QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim() const { return m_claim; }
  // The socket of the store's guard; empty when its path would be too long
  // for a socket and no runtime folder can take it.
  static std::filesystem::path SocketPath(const std::filesystem::path& storeFile);

 signals:
  // A later start on the same store asked this copy to come forward.
  void activationRequested();

 private:
  void Listen(const std::filesystem::path& socket);
  static bool AskToComeForward(const std::filesystem::path& socket);

  InstanceLock m_lock;
  std::unique_ptr<QLocalServer> m_server;
  Claim m_claim = Claim::Alone;
};

}  // namespace rs
