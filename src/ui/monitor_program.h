#pragma once

#include <memory>
#include <string>

#include "alerts/down_report.h"
#include "engine/check_cycle.h"
#include "engine/engine_state.h"
#include "engine/site_list.h"
#include "pagetext/page_text_store.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "ui/exit_path.h"

namespace rs {

// The window's side of the program's parts: what the check cycle, the mail
// sender and the exit sequence call back into.
class ProgramWindow {
 public:
  virtual AlertSink& alertSink() = 0;
  virtual MessageBoxes& boxes() = 0;
  virtual MessagePump& pump() = 0;
  // What the check cycle does on the window's behalf.
  virtual CheckCycleHooks CycleHooks() = 0;
  // Fills in the window's steps of the exit sequence.
  virtual void WireExitSteps(ExitSteps& steps) = 0;

 protected:
  ~ProgramWindow() = default;
};

// The program's parts that live for the whole run, made before the window:
// each member outlives the ones below it. The store, the check cycle, the
// mail sender and the exit sequence are built here over the window's side;
// since they call back into it, they end when that window lets go of them
// (EndWindowParts), at the latest when the program ends.
struct MonitorProgram {
  MonitorProgram() = default;
  MonitorProgram(const MonitorProgram&) = delete;
  MonitorProgram& operator=(const MonitorProgram&) = delete;
  ~MonitorProgram();

  RegistryStore& OpenStore(const std::string& path);
  void MakeExitSequence(ProgramWindow& window, Clock& exitClock);
  // The product title must be final by now; the settings are read per report.
  void MakeReportSender(ProgramWindow& window, const std::string& productTitle, const SmtpTimeouts& timeouts,
                        int port);
  // A null launcher: the cycle's own thread.
  void StartCheckCycle(ProgramWindow& window, const NetContext& net,
                       const CheckCycle::ThreadLauncher& launcher);
  // Ends the parts that call back into the window, the check cycle first:
  // its thread uses the list, the state, the settings and the store.
  void EndWindowParts();

  MonitorSettings settings;
  EngineState state;
  SiteList sites;
  std::unique_ptr<RegistryStore> store;
  // The page texts; used by the check cycle, so it goes after it.
  std::unique_ptr<PageTextStore> pageTexts;
  std::unique_ptr<CheckCycle> cycle;
  // Sends the server-down report on the UI thread, one at a time.
  std::unique_ptr<DownReportSender> reportSender;
  std::unique_ptr<ExitPath> exit;
};

}  // namespace rs
