#pragma once

#include <memory>
#include <string>

#include "alerts/down_report.h"
#include "engine/check_cycle.h"
#include "engine/engine_state.h"
#include "engine/site_list.h"
#include "history/history_log.h"
#include "history/history_reader.h"
#include "pagetext/filtered_page_reader.h"
#include "pagetext/page_text_store.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "ui/exit_path.h"
#include "ui/monitor_dlg.h"
#include "ui/program_window.h"

namespace rs {

// The program's parts for the whole run, in one place: each member outlives
// the ones below it. The window comes after the store, the site list and the
// page texts it shows, and before the parts that call back into it (the mail
// sender, the exit sequence and the check cycle), so those end before it.
struct MonitorProgram {
  // Parts only, no window: each part is then built over a window side of the
  // caller's (tests).
  MonitorProgram() = default;
  // The whole program over `env`: the page texts, then the window with its
  // exit sequence; StartUp() does the rest.
  explicit MonitorProgram(MonitorDlgEnvironment env);
  MonitorProgram(const MonitorProgram&) = delete;
  MonitorProgram& operator=(const MonitorProgram&) = delete;
  // Stops a check cycle that is still running and waits for it; the members
  // then end in their reverse order.
  ~MonitorProgram();

  // The start-up sequence, from reading the branding to the first view of
  // the window. Ends early, nothing saved, when the branding is damaged, the
  // start-up is abandoned during the load or the terms are declined.
  StartUpResult StartUp();

  RegistryStore& OpenStore(const std::string& path);
  void MakeExitSequence(ProgramWindow& side, Clock& exitClock);
  // The product title must be final by now; the settings are read per report.
  void MakeReportSender(ProgramWindow& side, const std::string& productTitle, const SmtpTimeouts& timeouts,
                        int port);
  // A null launcher: the cycle's own thread.
  void StartCheckCycle(ProgramWindow& side, const NetContext& net,
                       const CheckCycle::ThreadLauncher& launcher);

  // What the program runs on; the window keeps a reference to it.
  MonitorDlgEnvironment env;
  MonitorSettings settings;
  EngineState state;
  SiteList sites;
  // How the check cycle reads the pages of rows with filters.
  FilteredPageReader filterReader;
  std::unique_ptr<RegistryStore> store;
  // What the store's site keys hold, so that a save writes what changed.
  StoredSiteImage storedSites;
  // The page texts; used by the window and the check cycle.
  std::unique_ptr<PageTextStore> pageTexts;
  // What the History window reads; beside the log's writer.
  std::unique_ptr<HistoryReader> historyReader;
  // Null for a program without one.
  std::unique_ptr<CMonitorDlg> window;
  // The history of the checks; the check cycle appends to it, and it
  // reports its failure to the window, so it ends between the two.
  std::unique_ptr<HistoryLog> history;
  // Sends the server-down reports on a thread of its own, one at a time; it
  // ends before the window its failures are shown in.
  std::unique_ptr<DownReportSender> reportSender;
  std::unique_ptr<ExitPath> exit;
  // Last, so that it ends first: its thread uses the list, the state, the
  // settings, the store and the window.
  std::unique_ptr<CheckCycle> cycle;

 private:
  void ParseCommandLine();
};

}  // namespace rs
