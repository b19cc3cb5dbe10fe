#pragma once

#include <memory>

#include "alerts/down_report.h"
#include "engine/check_cycle.h"
#include "engine/engine_state.h"
#include "engine/site_list.h"
#include "pagetext/page_text_store.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "ui/exit_path.h"

namespace rs {

// The program's parts that live for the whole run, made before the window
// and ended after it: each member outlives the ones below it. The window
// fills in the store, the check cycle, the mail sender and the exit
// sequence during its start-up, and ends the check cycle, which calls back
// into it, before it goes.
struct MonitorProgram {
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
