// The main window as a process of its own, for the tests of its exit: the
// program's Run with message boxes answered from the command line and loopback
// reference hosts.
//
//   window_host STORE [--answer yes|no]... [--real-boxes] [--park-cycle]
//               [--test-clocks] [--cycle-clock] [--stall SECONDS]
//               [--hide-and-notice] [-- WORDS...]
//
// Prints "box: <first line>" for every box answered (with --real-boxes: for
// every box as it opens, the program's own Qt boxes that nobody answers),
// "running" once the event loop runs, "forward" when another start brings
// the window forward, "storing import: N" when the rows of another start's
// import are being stored and "rows added: N" when an import or a drop has
// added rows. --test-clocks runs the check cycle and the exit on clocks of
// their own that never wait; --cycle-clock only the check cycle, so that its
// passes follow each other at once while the exit waits as it always does.
// With --hide-and-notice, once the window is on the screen it prints
// "shown", presses "Hide to Tray", prints "hidden: tray=0|1 minimised=0|1
// visible=0|1" (minimised: the window is, or asked to be), tells of an outage as the check cycle does and
// prints "noticed"; then it runs until it is ended.
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/internet_client.h"
#include "recording_boxes.h"
#include "test_clock.h"
#include "ui/application.h"
#include "ui/qt_message_boxes.h"
#include "ui/termination_signals.h"
#include "window_test_support.h"

namespace {

// The program's own boxes, each told on stdout as it opens.
class ToldQtBoxes final : public rs::MessageBoxes {
 public:
  rs::MessageAnswer Show(const std::string& text, rs::MessageButtons buttons, rs::MessageIcon icon,
                         rs::MessageAnswer defaultAnswer) override {
    std::printf("box: %s\n", text.substr(0, text.find_first_of("\r\n")).c_str());
    std::fflush(stdout);
    return m_boxes.Show(text, buttons, icon, defaultAnswer);
  }

 private:
  rs::QtMessageBoxes m_boxes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: window_host STORE [options] [-- WORDS...]\n", stderr);
    return 2;
  }
  std::vector<std::string> words = {"ridge-sentinel"};
  std::vector<rs::MessageAnswer> answers;
  bool parkCycle = false;
  bool realBoxes = false;
  bool testClocks = false;
  bool cycleClockOnly = false;
  bool hideAndNotice = false;
  long stallSeconds = 30;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--answer" && i + 1 < argc) {
      answers.push_back(std::strcmp(argv[++i], "yes") == 0 ? rs::MessageAnswer::Yes : rs::MessageAnswer::No);
    } else if (arg == "--real-boxes") {
      realBoxes = true;
    } else if (arg == "--park-cycle") {
      parkCycle = true;
    } else if (arg == "--test-clocks") {
      testClocks = true;
    } else if (arg == "--cycle-clock") {
      cycleClockOnly = true;
    } else if (arg == "--hide-and-notice") {
      hideAndNotice = true;
    } else if (arg == "--stall" && i + 1 < argc) {
      stallSeconds = std::atol(argv[++i]);
    } else if (arg == "--") {
      words.insert(words.end(), argv + i + 1, argv + argc);
      break;
    }
  }

  rs::InitInternet();
  rs::TerminationSignals::Install();
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  rs::CMonitorApp app(qtArgc, qtArgv);

  static rs::test::RecordingBoxes boxes;
  for (const rs::MessageAnswer answer : answers) {
    boxes.SetNextAnswer(answer, [](const rs::test::RecordingBoxes::Shown& message) {
      std::printf("box: %s\n", message.text.substr(0, message.text.find('\r')).c_str());
      std::fflush(stdout);
    });
  }

  static rs::test::TestClock cycleClock;
  static rs::test::TestClock exitClock;
  rs::MonitorDlgEnvironment env;
  env.storePath = argv[1];
  env.stateHome = std::filesystem::path(argv[1]).parent_path() / "state";
  static ToldQtBoxes qtBoxes;
  env.boxes = realBoxes ? static_cast<rs::MessageBoxes*>(&qtBoxes) : &boxes;
  env.arguments = words;
  env.programPath = rs::ExecutablePath(argv[0]);
  env.net.referenceHost1 = env.net.referenceHost2 = "127.0.0.1:1";
  env.makerSite = "http://127.0.0.1:1";  // the advert's maker refuses at once
  env.net.connectTimeoutSeconds = 5;
  env.net.stallTimeoutSeconds = stallSeconds;
  if (testClocks || parkCycle || cycleClockOnly) env.net.clock = &cycleClock;
  if (testClocks) env.exitClock = &exitClock;

  rs::MonitorProgram program(std::move(env));
  rs::CMonitorDlg& dlg = *program.window;
  if (parkCycle) rs::test::ParkUntilStop(cycleClock, dlg.state().stopRequested);
  QObject::connect(&dlg, &rs::CMonitorDlg::broughtForward, [] {
    std::puts("forward");
    std::fflush(stdout);
  });
  QObject::connect(&dlg, &rs::CMonitorDlg::rowsAdded, [](int count) {
    std::printf("rows added: %d\n", count);
    std::fflush(stdout);
  });
  QObject::connect(&dlg, &rs::CMonitorDlg::importStoring, [](int count) {
    std::printf("storing import: %d\n", count);
    std::fflush(stdout);
  });
  QTimer::singleShot(0, [] {
    std::puts("running");
    std::fflush(stdout);
  });
  if (hideAndNotice) {
    // Polled, since a compositor exposes the window when it chooses to.
    static QTimer shown;
    QObject::connect(&shown, &QTimer::timeout, &dlg, [&dlg] {
      QWindow* window = dlg.windowHandle();
      if (window == nullptr || !window->isExposed()) return;
      shown.stop();
      std::puts("shown");
      std::fflush(stdout);
      if (auto* hide = qobject_cast<QPushButton*>(dlg.Control(rs::kIdHideToTray))) hide->click();
      QTimer::singleShot(500, &dlg, [&dlg] {
        // Wayland tells a client nothing of its minimised state, so what
        // counts is that the window asked for it.
        rs::TrayAlerts* tray = dlg.tray();
        std::printf("hidden: tray=%d minimised=%d visible=%d\n", tray && tray->InTray() ? 1 : 0,
                    dlg.isMinimized() || (tray && tray->MinimizedWithoutTray()) ? 1 : 0,
                    dlg.isVisible() ? 1 : 0);
        std::thread([&dlg] {
          dlg.alertSink().ShowTrayNotice("Server is down:", "http://127.0.0.1:1/", 30, true);
        }).join();
        std::puts("noticed");
        std::fflush(stdout);
      });
    });
    shown.start(20);
  }
  return app.Run(program);
}
