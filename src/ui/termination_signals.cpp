/*
 * Carries a signal from its handler to the event loop through a process-wide pipe, one byte per
 * signal holding its number. Install() has to succeed in making the pipe before an object is
 * constructed, or that object gets no notifier and stays silent.
 */
#include "ui/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace rs {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};

void OnSignal(int signalNumber) {
  // write() may change errno, and the handler can interrupt code that has yet to read its own.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a request; nothing is lost by dropping this one.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

bool TerminationSignals::Install() {
  // Made once and kept across Uninstall(). Non-blocking at both ends: the handler cannot hang on a
  // full pipe, and the read loop ends on an empty one.
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool ok = true;
  // sigaction() stands before ok, so the second signal is still tried after the first fails.
  for (const int signalNumber : kSignals) ok = sigaction(signalNumber, &action, nullptr) == 0 && ok;
  return ok;
}

void TerminationSignals::Uninstall() {
  for (const int signalNumber : kSignals) signal(signalNumber, SIG_DFL);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (g_pipe[0] < 0) return;
  m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::OnReadable);
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::OnReadable() {
  unsigned char bytes[16];
  ssize_t count = 0;
  while ((count = read(g_pipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < count; ++i) emit terminationRequested(bytes[i]);
  }
}

}  // namespace rs
