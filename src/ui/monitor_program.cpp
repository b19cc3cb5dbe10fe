#include "ui/monitor_program.h"

#include <chrono>
#include <thread>

#include "platform/user_folders.h"

namespace rs {

MonitorProgram::MonitorProgram(MonitorDlgEnvironment environment)
    : env(std::move(environment)),
      pageTexts(std::make_unique<PageTextStore>(env.cacheHome.empty() ? UserCacheHome() : env.cacheHome,
                                                *env.net.clock)) {
  window = std::make_unique<CMonitorDlg>(CMonitorDlg::ProgramKey{}, *this);
  MakeExitSequence(*window, *env.exitClock);
}

MonitorProgram::~MonitorProgram() {
  if (cycle && !state.checkerFinished.load()) {
    // Reached without a finished cycle only when the program is thrown away
    // without the exit path (an error on the way out, or its owner). The
    // cycle stops at its next check point, at the latest when the transfer
    // in flight ends (a stop ends it).
    state.RequestStop();
    while (!state.checkerFinished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The thread has finished: the cycle joins it as it goes, before the exit
  // sequence, the mail sender and the window.
}

RegistryStore& MonitorProgram::OpenStore(const std::string& path) {
  store = std::make_unique<RegistryStore>(path);
  return *store;
}

void MonitorProgram::MakeExitSequence(ProgramWindow& side, Clock& exitClock) {
  exit = std::make_unique<ExitPath>(side.boxes(), settings, state, exitClock);
  side.WireExitSteps(exit->steps());
}

void MonitorProgram::MakeReportSender(ProgramWindow& side, const std::string& productTitle,
                                      const SmtpTimeouts& timeouts, int port) {
  reportSender = std::make_unique<DownReportSender>(settings, state.mailDownList, productTitle, side.boxes(),
                                                    SmtpContext{&side.pump(), &RealClock(), timeouts}, port);
}

void MonitorProgram::StartCheckCycle(ProgramWindow& side, const NetContext& net,
                                     const CheckCycle::ThreadLauncher& launcher) {
  cycle = std::make_unique<CheckCycle>(sites, state, settings, side.alertSink(), side.boxes(), net,
                                       side.CycleHooks());
  if (launcher) cycle->SetThreadLauncher(launcher);
  cycle->Start();
}

}  // namespace rs
