#pragma once

#include <QApplication>
#include <optional>
#include <string>

#include "ui/monitor_program.h"

namespace rs {

// The application object: names the program, keeps running while its only
// window is minimised or hidden, and ends when the main window's dialog ends.
class CMonitorApp final : public QApplication {
  Q_OBJECT

 public:
  CMonitorApp(int& argc, char** argv);

  // Runs the program's main window: the program's start-up sequence, then
  // the event loop until the dialog ends; SIGTERM, SIGINT and the end of the session run its exit
  // path (TerminationSignals::Install() first). Returns the process's exit
  // code; ends the process at once when the check cycle is still running
  // after the exit path.
  int Run(MonitorProgram& program);

  // The last-resort handler: an exception thrown by an event handler becomes
  // a message instead of an abort, and the event counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;
};

// Runs the program with its main window; returns the process's exit code.
int RunApplication(int argc, char** argv);

// The line printed when no display can be tried (no QT_QPA_PLATFORM and
// neither DISPLAY nor WAYLAND_DISPLAY); nothing when one can.
std::optional<std::string> MissingDisplayMessage();

// The program's own absolute path, from the executable itself; `fallback`
// (argv[0]) made absolute when that cannot be read.
std::string ExecutablePath(const char* fallback);

// Makes the icons of the resource file available (once is enough).
void InitUiResources();

}  // namespace rs
