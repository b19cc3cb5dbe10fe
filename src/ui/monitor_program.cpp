#include "ui/monitor_program.h"

#include <QMetaObject>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/user_folders.h"
#include "promo/branding.h"
#include "ui/command_line.h"
#include "ui/store_reports.h"
#include "ui/terms_of_use.h"

namespace rs {

MonitorProgram::MonitorProgram(MonitorDlgEnvironment environment)
    : env(std::move(environment)),
      pageTexts(std::make_unique<PageTextStore>(env.cacheHome.empty() ? UserCacheHome() : env.cacheHome,
                                                *env.net.clock)) {
  const std::filesystem::path stateHome = env.stateHome.empty() ? UserStateHome() : env.stateHome;
  historyReader = std::make_unique<HistoryReader>(stateHome);
  env.history = historyReader.get();
  window = std::make_unique<CMonitorDlg>(CMonitorDlg::ProgramKey{}, *this);
  // The failure is the UI thread's to report, and never reaches a closed
  // window: a queued call to a window that has gone is dropped.
  history = std::make_unique<HistoryLog>(
      stateHome, *env.net.clock, [dlg = window.get()](const HistoryNotice& notice) {
        QMetaObject::invokeMethod(
            dlg, [dlg, notice] { dlg->storeReports().ReportHistory(notice); }, Qt::QueuedConnection);
      });
  MakeExitSequence(*window, *env.exitClock);
}

MonitorProgram::~MonitorProgram() {
  if (cycle && cycle->ThreadStarted() && !state.checkerFinished.load()) {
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

StartUpResult MonitorProgram::StartUp() {
  CMonitorDlg& dlg = *window;
  BrandingBlock& branding = TheBranding();
  if (env.loadBranding(branding) == BrandingStatus::Damaged) {
    dlg.boxes().Show(BrandingDamageMessage(), MessageButtons::Ok, MessageIcon::Error);
    return {false, 1};
  }

  dlg.ShowProductTitle(branding.productTitle);
  ParseCommandLine();
  dlg.SetUpViews(branding.productTitle);

  dlg.storeReports().ReportLoad(LoadSettings(OpenStore(env.storePath), settings, sites, &storedSites));
  // Ended while its box was open: nothing is saved.
  if (dlg.startUpAbandoned()) return {false, 1};
  // The load read the whole list through the store's cache; the program
  // then sits idle for most of its run.
  store->ReleaseMemory();
  dlg.WireAdvert();
  state.passiveConnect = settings.DialupMode.load() != 0;

  if (settings.ReadTerms.load() == 0) {
    // Declined: the process ends at once and the store stays as it was.
    if (!AskTermsOfUse(dlg.boxes())) return {false, 1};
    settings.ReadTerms = 1;
    dlg.storeReports().ReportSave(SaveSettings(*store, settings));
  }

  // The product title is final by now.
  MakeReportSender(dlg, branding.productTitle, env.smtpTimeouts, env.smtpPort);
  StartCheckCycle(dlg, env.net, env.launchCheckCycle);
  dlg.ShowFirstView();
  exit->Enable();
  return {true, 0};
}

void MonitorProgram::ParseCommandLine() {
  const ParsedCommandLine parsed = rs::ParseCommandLine(env.arguments);
  if (!parsed.parsed) return;
  settings.ProgramPath.Set(env.programPath.empty() ? parsed.words.front() : env.programPath);
  if (parsed.bootStart) state.bootStart = true;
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
  reportSender = std::make_unique<DownReportSender>(
      settings, state.mailDownList, productTitle,
      [&side](const std::string& reason) { side.ShowMailFailure(reason); },
      SmtpContext{nullptr, env.mailClock != nullptr ? env.mailClock : &RealClock(), timeouts}, port);
}

void MonitorProgram::StartCheckCycle(ProgramWindow& side, const NetContext& net,
                                     const CheckCycle::ThreadLauncher& launcher) {
  CheckCycleHooks hooks = side.CycleHooks();
  if (history) {
    hooks.recordCheck = [log = history.get()](HistoryRecord record) { log->Append(std::move(record)); };
    // The periodic save also drops the records past their time.
    hooks.saveSites = [log = history.get(), save = std::move(hooks.saveSites)] {
      if (save) save();
      log->Prune();
    };
  }
  NetContext filtering = net;
  filtering.textFilter = &filterReader;
  cycle = std::make_unique<CheckCycle>(sites, state, settings, side.alertSink(), side.boxes(), filtering,
                                       std::move(hooks));
  if (launcher) cycle->SetThreadLauncher(launcher);
  cycle->Start();
}

}  // namespace rs
