#pragma once

#include <functional>
#include <thread>

#include "engine/alert_sink.h"
#include "engine/engine_state.h"
#include "engine/net_context.h"
#include "engine/site_table.h"
#include "platform/message_box.h"

namespace rs {

struct MonitorSettings;

// Posted to the main window when a pass found servers down.
inline constexpr int kMailReportTimerId = 1000039;

// What the check cycle calls out to; any of them may be empty.
struct CheckCycleHooks {
  // Saves the site list (every row through ReadRow, then the count).
  std::function<void()> saveSites;
  // Posts the mail report request to the main window; must not block.
  std::function<void()> requestMailReport;
  // Rebuilds the advert page after a pass.
  std::function<void()> refreshAdvert;
};

// The one background thread that does the monitoring.
class CheckCycle {
 public:
  CheckCycle(SiteTable& table, EngineState& state, const MonitorSettings& settings, AlertSink& alerts,
             MessageBoxes& boxes, NetContext net, CheckCycleHooks hooks);
  ~CheckCycle();
  CheckCycle(const CheckCycle&) = delete;
  CheckCycle& operator=(const CheckCycle&) = delete;

  // Creates the thread, once per run. If it cannot be created the user is
  // told "Failed to start Internet checker"; either way checkerFinished is
  // then false.
  void Start();

  // The thread body, public so that tests can run it on a thread of their
  // own. Returns after setting checkerFinished.
  void Run();

 private:
  // (members are the implementation's)
};

}  // namespace rs
