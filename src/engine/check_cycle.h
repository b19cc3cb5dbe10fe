#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/alert_sink.h"
#include "engine/engine_state.h"
#include "engine/net_context.h"
#include "engine/site_table.h"
#include "history/history_record.h"
#include "platform/message_box.h"

namespace rs {

struct MonitorSettings;

// What the check cycle calls out to; any of them may be empty.
struct CheckCycleHooks {
  // Saves the site list (every row through ReadRow, then the count).
  std::function<void()> saveSites;
  // Hands the mail report request to the window side, which carries it out
  // on its own thread; must not block.
  std::function<void()> requestMailReport;
  // Rebuilds the advert page after a pass.
  std::function<void()> refreshAdvert;
  // While "CheckForChanges" is on, a read was stored whose fingerprint
  // differs from the one stored before (the first read of a site, or a
  // confirmed change); confirmedChange tells the two apart, and contentType
  // is the answer's Content-Type header. Never called for a read whose
  // fingerprint did not change, nor for any read while the setting is off:
  // the page is then not even kept for it.
  std::function<void(const std::string& address, const SiteFingerprint& fingerprint, std::string_view body,
                     std::string_view contentType, bool confirmedChange)>
      keepPage;
  // A row was checked: its record for the history (address, time, the
  // status after the check, the first fetch's answer and time). Called on
  // the cycle's thread; must not block.
  std::function<void(HistoryRecord record)> recordCheck;
};

// The one background thread that does the monitoring.
//
// Ending the process. The exit path calls state.RequestStop() and waits at
// most 20 s for checkerFinished. The request wakes the cycle's pauses at
// once and ends its transfers at once too (the row in hand is then
// left as it was); the cycle acts on it only at its check points, so a
// thread inside a hook (a save that waits for the store) may still run when
// the wait ends. Destroying a CheckCycle joins the thread when
// checkerFinished is set and otherwise detaches it, so there is never an
// abort from a joinable std::thread and never a hang; the detached thread
// keeps its own copy of the context and the hooks alive, but it still uses
// the table, the state, the settings and the alert sink. So when
// checkerFinished is still false after the wait, the main window ends the
// process with EndProcessNow() instead of returning from main: nothing is
// destroyed under the running thread then, and no static destructor runs.
//
//   CheckCycle cycle(table, state, settings, alerts, boxes, net, hooks);
//   cycle.Start();                          // once, after the sites are loaded
//   ...                                     // the window runs
//   state.RequestStop();                    // exit path
//   for (int i = 0; i < 20 && !state.checkerFinished; ++i) sleep 1000 ms;
//   if (!state.checkerFinished) EndProcessNow(exitCode);
//   // otherwise the cycle has ended: destroy it and return as usual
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
  // Whether Start() made a thread; after a failed start nothing will ever
  // set checkerFinished.
  bool ThreadStarted() const { return m_thread.joinable(); }

  // The thread body, public so that tests can run it on a thread of their
  // own. Returns after setting checkerFinished.
  void Run();

  // How Start() makes the thread; tests replace it to see a failure. The
  // standard library reports a thread it cannot create with
  // std::system_error, and that is what Start() expects from the launcher.
  using ThreadLauncher = std::function<std::thread(std::function<void()>)>;
  void SetThreadLauncher(ThreadLauncher launcher) { m_launch = std::move(launcher); }

 private:
  struct Body;

  // Shared with the thread, so that a detached thread never outlives it.
  std::shared_ptr<Body> m_body;
  EngineState& m_state;
  MessageBoxes& m_boxes;
  ThreadLauncher m_launch;
  std::thread m_thread;
  bool m_started = false;
};

// Ends the process at once with the given exit code: stdio is flushed, and
// neither atexit handlers nor static destructors run, so a check cycle
// that has not ended yet cannot crash or hang the exit.
[[noreturn]] void EndProcessNow(int code);

}  // namespace rs
