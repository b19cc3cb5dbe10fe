#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace rs {

// SIGTERM and SIGINT turned into a Qt signal on the UI thread. The handler
// only writes one byte into a pipe (async-signal-safe); a socket notifier
// reads it in the event loop. A signal that comes before the event loop runs
// waits in the pipe.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; false when the pipe or a handler cannot be made.
  // The handlers stay for the process: a second object takes them over.
  static bool Install();
  // Puts the default handlers back (tests).
  static void Uninstall();

  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested(int signalNumber);

 private:
  void OnReadable();

  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace rs
