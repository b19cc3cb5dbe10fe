#include "engine/check_cycle.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "engine/fetch.h"
#include "engine/probe.h"
#include "engine/transitions.h"
#include "platform/url.h"
#include "settings/monitor_settings.h"

namespace rs {
namespace {

constexpr uint32_t kBootPauseMs = 120000;
constexpr int kAdvertWaitSteps = 60;
constexpr uint32_t kAdvertWaitStepMs = 2000;
constexpr uint32_t kConfirmPauseMs = 1000;
constexpr int64_t kSaveEverySeconds = 600;
// The interval wait runs in 3-second steps so that a stop is noticed quickly.
constexpr uint32_t kWaitStepMs = 3000;

std::thread LaunchStdThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

// Milliseconds of one "UpdateMetric" unit; any other text counts as minutes.
uint32_t IntervalUnitMs(const std::string& metric) {
  if (metric == "seconds") return 1000;
  if (metric == "hours") return 3600000;
  return 60000;
}

}  // namespace

void EndProcessNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// Everything the thread body works with.
struct CheckCycle::Body {
  SiteTable& table;
  EngineState& state;
  const MonitorSettings& settings;
  AlertSink& alerts;
  const NetContext net;
  const CheckCycleHooks hooks;
  int64_t lastSaveSeconds = 0;

  void Run();
  // Each step answers false when a check point saw stopRequested.
  bool StartWait();
  bool Pass();
  bool CheckRow(int row);
  void HandOffDownList();
  void SaveIfDue();
  bool IntervalWait();
  bool Stopping() const { return state.stopRequested.load(); }
  Clock& clock() const { return *net.clock; }
};

CheckCycle::CheckCycle(SiteTable& table, EngineState& state, const MonitorSettings& settings,
                       AlertSink& alerts, MessageBoxes& boxes, NetContext net, CheckCycleHooks hooks)
    : m_body(std::make_shared<Body>(Body{table, state, settings, alerts, std::move(net), std::move(hooks)})),
      m_state(state),
      m_boxes(boxes),
      m_launch(LaunchStdThread) {}

CheckCycle::~CheckCycle() {
  if (!m_thread.joinable()) return;
  // A thread that has not finished may sit in a network operation for a
  // long time; joining it would hang the exit.
  if (m_state.checkerFinished) {
    m_thread.join();
  } else {
    m_thread.detach();
  }
}

void CheckCycle::Start() {
  if (m_started) return;
  m_started = true;
  // Cleared before the thread exists, so that a thread which ends at once
  // cannot have its final flag overwritten.
  m_state.checkerFinished = false;
  try {
    m_thread = m_launch([body = m_body] { body->Run(); });
  } catch (const std::system_error&) {
    m_boxes.Show("Failed to start Internet checker", MessageButtons::Ok, MessageIcon::Error);
  }
}

void CheckCycle::Run() {
  m_body->Run();
}

void CheckCycle::Body::Run() {
  lastSaveSeconds = clock().NowSeconds();
  if (StartWait()) {
    while (Pass()) {
      HandOffDownList();
      if (settings.ShowAdvert.load() != 0 && hooks.refreshAdvert) hooks.refreshAdvert();
      if (Stopping()) break;
      SaveIfDue();
      if (!IntervalWait()) break;
    }
  }
  state.checkerFinished = true;
}

bool CheckCycle::Body::StartWait() {
  // A stop during the boot pause is seen only after it.
  if (state.bootStart) clock().Pause(kBootPauseMs);
  if (settings.ShowAdvert.load() == 0) return true;
  for (int step = 0; step < kAdvertWaitSteps; ++step) {
    clock().Pause(kAdvertWaitStepMs);
    if (Stopping()) return false;
    if (!state.firstAdvertLoadPending) break;
  }
  return true;
}

bool CheckCycle::Body::Pass() {
  if (IsOnline(state)) {
    for (int row = 0; row < table.RowCount(); ++row) {
      if (Stopping() || !CheckRow(row)) return false;
    }
  }
  return !Stopping();
}

bool CheckCycle::Body::CheckRow(int row) {
  const SiteRow site = table.ReadRow(row);
  if (!site.Exists()) return true;
  const SiteFingerprint stored = site.fingerprint->Get();
  SiteFingerprint first = stored;
  SiteFingerprint second = stored;

  FetchResult result = FetchPage(net, site.address, first);
  if (Stopping()) return false;
  if (site.status == kStatusChanged) return true;
  if (result == FetchChanged && settings.CheckForChanges.load() == 0) result = FetchOk;

  if (result == FetchOk) {
    site.fingerprint->Set(first);
  } else {
    // A change or a failure counts only when a second read a moment later
    // agrees with the first.
    clock().Pause(kConfirmPauseMs);
    const FetchResult again = FetchPage(net, site.address, second);
    if (again == result && first == second) {
      site.fingerprint->Set(first);
    } else {
      result = FetchOk;
    }
  }

  // Only the failure sequence needs the host name.
  const std::string host = result == FetchFailed ? HostOfUrl(site.address) : std::string();
  const TransitionContext ctx{table, state, settings, alerts, clock()};
  ApplyCheckResult(
      ctx, site.status, site.address, host, result, [&] { return ProbeHost(net, host); },
      [&] { return ConfirmOutage(net, state, host); });
  return true;
}

void CheckCycle::Body::HandOffDownList() {
  if (state.downList[0] == '\0') return;
  state.mailDownList.Put(state.downList);
  state.downList.fill('\0');
  if (settings.MailConfigured() && hooks.requestMailReport) hooks.requestMailReport();
}

void CheckCycle::Body::SaveIfDue() {
  if (clock().NowSeconds() - lastSaveSeconds <= kSaveEverySeconds) return;
  state.savingSites = true;
  if (hooks.saveSites) hooks.saveSites();
  lastSaveSeconds = clock().NowSeconds();
  state.savingSites = false;
}

bool CheckCycle::Body::IntervalWait() {
  // Unsigned 32-bit milliseconds; the settings are read at every step, so a
  // new interval takes effect during a wait that is already running.
  uint32_t target = kWaitStepMs;
  uint32_t waited = 0;
  while (waited < target) {
    clock().Pause(kWaitStepMs);
    if (Stopping()) return false;
    const uint32_t unit = IntervalUnitMs(settings.UpdateMetric.Get());
    target = static_cast<uint32_t>(settings.UpdateInterval.load()) * unit;
    waited += kWaitStepMs;
  }
  return !Stopping();
}

}  // namespace rs
