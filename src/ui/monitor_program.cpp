#include "ui/monitor_program.h"

#include <chrono>
#include <thread>

namespace rs {

MonitorProgram::~MonitorProgram() {
  EndWindowParts();
}

RegistryStore& MonitorProgram::OpenStore(const std::string& path) {
  store = std::make_unique<RegistryStore>(path);
  return *store;
}

void MonitorProgram::MakeExitSequence(ProgramWindow& window, Clock& exitClock) {
  exit = std::make_unique<ExitPath>(window.boxes(), settings, state, exitClock);
  window.WireExitSteps(exit->steps());
}

void MonitorProgram::MakeReportSender(ProgramWindow& window, const std::string& productTitle,
                                      const SmtpTimeouts& timeouts, int port) {
  reportSender =
      std::make_unique<DownReportSender>(settings, state.mailDownList, productTitle, window.boxes(),
                                         SmtpContext{&window.pump(), &RealClock(), timeouts}, port);
}

void MonitorProgram::StartCheckCycle(ProgramWindow& window, const NetContext& net,
                                     const CheckCycle::ThreadLauncher& launcher) {
  cycle = std::make_unique<CheckCycle>(sites, state, settings, window.alertSink(), window.boxes(), net,
                                       window.CycleHooks());
  if (launcher) cycle->SetThreadLauncher(launcher);
  cycle->Start();
}

void MonitorProgram::EndWindowParts() {
  if (cycle && !state.checkerFinished.load()) {
    // Reached without a finished cycle only when the window is thrown away
    // without the exit path (an error on the way out, or its owner). The
    // cycle stops at its next check point, at the latest when the transfer
    // in flight ends (a stop ends it).
    state.RequestStop();
    while (!state.checkerFinished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The thread has finished: this joins it.
  cycle.reset();
  exit.reset();
  reportSender.reset();
}

}  // namespace rs
