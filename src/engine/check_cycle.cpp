#include "engine/check_cycle.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/check_pool.h"
#include "engine/fetch.h"
#include "engine/probe.h"
#include "engine/transitions.h"
#include "platform/manual_reset_event.h"
#include "platform/url.h"
#include "settings/settings_record.h"

namespace rs {
namespace {

constexpr uint32_t kBootPauseMs = 120000;
constexpr int kAdvertWaitSteps = 60;
constexpr uint32_t kAdvertWaitStepMs = 2000;
constexpr uint32_t kConfirmPauseMs = 1000;
constexpr int64_t kSaveEverySeconds = 600;
// The interval wait runs in 3-second steps so that a stop is noticed quickly.
constexpr uint32_t kWaitStepMs = 3000;
// The page bodies read at once share this much memory, however many checks
// run: no more than one page at the cap would take alone.
constexpr size_t kBodyBudgetBytes = size_t{64} << 20;
// Transfers to one host at once, whatever the checks at once: a list with
// many pages of one site must not look like an attack on it.
constexpr int kChecksPerHost = 2;

std::thread LaunchStdThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

// Milliseconds of one "UpdateMetric" unit; any other text counts as minutes.
uint32_t IntervalUnitMs(const std::string& metric) {
  if (metric == "seconds") return 1000;
  if (metric == "hours") return 3600000;
  return 60000;
}

// The fetches and probes of the cycle end their pauses and their transfers
// on the cycle's stop request.
NetContext WithStop(NetContext net, EngineState& state) {
  net.stopEvent = &state.stopEvent;
  net.cancel = &state.stopRequested;
  return net;
}

// The checks share the cycle's body budget, unless the context brings one.
NetContext WithBudget(NetContext net, BodyBudget& budget) {
  if (!net.bodyBudget) net.bodyBudget = &budget;
  return net;
}

// The outage test's reference hosts: each one the settings give, read now,
// in place of the built-in one.
NetContext WithReferenceHosts(NetContext net, const MonitorSettings& settings) {
  if (std::string host = settings.ReferenceHost1.Get(); !host.empty()) net.referenceHost1 = std::move(host);
  if (std::string host = settings.ReferenceHost2.Get(); !host.empty()) net.referenceHost2 = std::move(host);
  return net;
}

// Which host a row's checks count against: the host name of its address,
// in lower case, since names differ in case only in how they are written.
// Taken by hand, because it is taken for every row of every pass: what
// follows "//" up to the path, without the user part and the port.
std::string HostKey(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view host = address.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t user = host.rfind('@'); user != std::string_view::npos) host.remove_prefix(user + 1);
  const size_t close = host.rfind(']');
  if (const size_t port = host.rfind(':');
      port != std::string_view::npos && (close == std::string_view::npos || port > close))
    host = host.substr(0, port);
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

void EndProcessNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// Everything the thread body works with.
struct CheckCycle::Body {
  Body(SiteTable& siteTable, EngineState& engineState, const MonitorSettings& monitorSettings,
       AlertSink& alertSink, NetContext netContext, CheckCycleHooks cycleHooks)
      : table(siteTable),
        state(engineState),
        settings(monitorSettings),
        alerts(alertSink),
        bodyBudget(std::max(kBodyBudgetBytes, netContext.maxBodyBytes)),
        net(WithBudget(std::move(netContext), bodyBudget)),
        hooks(std::move(cycleHooks)) {}

  SiteTable& table;
  EngineState& state;
  const MonitorSettings& settings;
  AlertSink& alerts;
  // The memory of the page bodies that the checks at once read, in all.
  BodyBudget bodyBudget;
  const NetContext net;
  const CheckCycleHooks hooks;
  int64_t lastSaveSeconds = 0;

  void Run();
  // Each step answers false when a check point saw stopRequested.
  bool StartWait();
  bool Pass();
  bool CheckRow(int row);
  // What a pass does for one row, read just before from `row`.
  bool CheckSite(const SiteRow& site, int row);
  // The rows the window asked for, with the pass's gate and mail hand-off.
  bool CheckRequested();
  // Hands the check of the row to the recordCheck hook, with the read's
  // reason when it failed.
  void RecordCheck(const SiteRow& site, int row, const FetchTiming& timing, bool failed);
  // Shows why the row's check ended as it did, and when, beside its status.
  void TellReason(const SiteRow& site, int row, const std::string& reason);
  // Stores the read's fingerprint unless an edit reset the record meanwhile,
  // and hands a read whose fingerprint moved to the keepPage hook.
  void StoreFingerprint(const SiteRow& site, const FingerprintCell::Snapshot& stored,
                        const SiteFingerprint& value, const ReadPage* page, bool confirmedChange);
  void HandOffDownList();
  void SaveIfDue();
  bool IntervalWait();
  // Rows checked at once: the pass's rows, and the rows the window asks for
  // (all of them when passRows is false), on the pool's workers.
  bool CheckAtOnce(int width, bool passRows);
  // A row to check on a worker, and the host it counts against.
  struct PendingCheck {
    SiteRow site;
    int row = 0;
    std::string host;
  };
  // One worker's part of CheckAtOnce: it takes the next row that may start,
  // checks it, and goes on until no row is left.
  void CheckRowsAtOnce();
  // Under slotMutex: the row that may start now, if any (taken out of the
  // batch when `take`).
  std::optional<PendingCheck> NextAtOnce(bool take);
  bool HostFree(const std::string& host) const {
    const auto found = hostsRunning.find(host);
    return found == hostsRunning.end() || found->second < kChecksPerHost;
  }
  // The outage test of a row, its reference hosts asked once for the rows
  // checked at once.
  bool ConfirmOutageOf(const std::string& target);
  bool Stopping() const { return state.stopRequested.load(); }
  // A pause that a stop request ends early. What comes after it is the same
  // either way: only the check points decide whether the cycle goes on.
  void PauseUnlessStopped(uint32_t ms) {
    ManualResetEvent* const stop[] = {&state.stopEvent};
    clock().WaitForEvents(stop, ms);
  }
  Clock& clock() const { return *net.clock; }

  // The checks at once, guarded by slotMutex: the batch of rows (the pass's
  // rows from batchRow on, the row read next, the rows the window asked for
  // behind them), what runs, to which hosts and addresses, and how many
  // workers are at it. Workers wait for slotChanges to move: a check ended
  // by a stop, the window's request, the end of the batch.
  std::unique_ptr<CheckPool> pool;
  std::mutex slotMutex;
  std::condition_variable slotChanged;
  uint64_t slotChanges = 0;
  int batchWidth = 1;
  int batchRow = 0;
  std::optional<PendingCheck> batchNext;
  std::deque<std::pair<int, std::string>> batchAsked;
  int workers = 0;
  int running = 0;
  std::map<std::string, int> hostsRunning;
  std::multiset<std::string> addressesRunning;
  // Set while rows are checked at once; read by the workers it starts.
  bool sharedConfirmation = false;
  SharedReferenceCheck references;
};

CheckCycle::CheckCycle(SiteTable& table, EngineState& state, const MonitorSettings& settings,
                       AlertSink& alerts, MessageBoxes& boxes, NetContext net, CheckCycleHooks hooks)
    : m_body(std::make_shared<Body>(table, state, settings, alerts, WithStop(std::move(net), state),
                                    std::move(hooks))),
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
  state.checkRequests.SetWake([this] {
    {
      std::lock_guard lock(slotMutex);
      ++slotChanges;
    }
    // A worker that waits for a slot takes the row asked for.
    slotChanged.notify_all();
  });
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
  state.checkRequests.SetWake({});
  pool.reset();
  state.checkerFinished = true;
}

bool CheckCycle::Body::StartWait() {
  // A stop during the boot pause ends the pause; the first check point after
  // it then sees the stop.
  if (state.bootStart) PauseUnlessStopped(kBootPauseMs);
  if (settings.ShowAdvert.load() == 0) return true;
  for (int step = 0; step < kAdvertWaitSteps; ++step) {
    PauseUnlessStopped(kAdvertWaitStepMs);
    if (Stopping()) return false;
    if (!state.firstAdvertLoadPending) break;
  }
  return true;
}

bool CheckCycle::Body::Pass() {
  // Every row from here on is checked after what was asked for until now.
  state.checkRequests.PassBegins();
  if (IsOnline(net, state)) {
    if (const int width = UsableParallelChecks(settings.ParallelChecks.load()); width > 1) {
      if (!CheckAtOnce(width, true)) return false;
    } else {
      for (int row = 0; row < table.RowCount(); ++row) {
        if (Stopping() || !CheckRow(row)) return false;
      }
    }
  }
  return !Stopping();
}

bool CheckCycle::Body::CheckRow(int row) {
  const SiteRow site = table.ReadRow(row);
  if (!site.Exists()) return true;
  // A request for the row made during the pass is met here, unless the row
  // was already behind it.
  state.checkRequests.RowChecked(site.address);
  return CheckSite(site, row);
}

bool CheckCycle::Body::CheckSite(const SiteRow& site, int row) {
  // An address edit while the page is read sets the record afresh; the
  // write-back below then leaves it alone.
  const FingerprintCell::Snapshot stored = site.fingerprint->Take();
  SiteFingerprint first = stored.value;
  SiteFingerprint second = stored.value;

  // The page is kept only when its fingerprint moved, and only for a hook
  // that keeps it while changes are looked for.
  ReadPage body;
  ReadPage* const keptBody = hooks.keepPage && settings.CheckForChanges.load() != 0 ? &body : nullptr;
  FetchTiming timing;
  FilteredRead filtered{&site.filters, false, {}};
  FilteredRead* const reading = site.filters.Empty() ? nullptr : &filtered;
  FetchResult result = FetchPage(net, site.address, first, false, keptBody, &timing, reading, site.pinnedCertificate);
  if (Stopping()) return false;
  if (filtered.done) table.SetFilterNote(row, site.address, site.filters, filtered.setAside);
  if (site.status == kStatusChanged) {
    TellReason(site, row, result == FetchFailed ? timing.reason : std::string());
    RecordCheck(site, row, timing, result == FetchFailed);
    return true;
  }
  if (result == FetchChanged && settings.CheckForChanges.load() == 0) result = FetchOk;

  if (result == FetchOk) {
    StoreFingerprint(site, stored, first, keptBody, false);
  } else {
    // A change or a failure counts only when a second read a moment later
    // agrees with the first.
    body = ReadPage();
    PauseUnlessStopped(kConfirmPauseMs);
    const FetchResult again =
        FetchPage(net, site.address, second, false, keptBody, nullptr, reading, site.pinnedCertificate);
    // A stop ends the second read as it ends the first: the row is left.
    if (Stopping()) return false;
    if (again == result && first == second) {
      StoreFingerprint(site, stored, first, keptBody, result == FetchChanged);
    } else {
      result = FetchOk;
    }
  }

  // Only the failure sequence needs the host: its name for the statuses and
  // the mail, and where the site lives for the probes.
  const bool failed = result == FetchFailed;
  const TransitionContext ctx{table, state, settings, alerts, clock()};
  // Why the check ended as it did, on the row and in its record.
  TellReason(site, row, failed ? timing.reason : std::string());
  // An address the client cannot fetch says nothing about its host: its
  // page is missing and its host is not probed.
  if (failed && !AddressProblem(site.address).empty()) {
    MarkUnreachable(ctx, site.address, true);
    RecordCheck(site, row, timing, true);
    return true;
  }
  const std::string host = failed ? HostOfUrl(site.address) : std::string();
  const std::string target = failed ? SiteProbeTarget(site.address) : std::string();
  ApplyCheckResult(
      ctx, site.status, site.address, host, result, [&] { return ProbeHost(net, target); },
      [&] { return ConfirmOutageOf(target); });
  // A stop during the probes may leave the row's old status, which would
  // record a failed fetch as whatever the row said before.
  if (failed && Stopping()) return false;
  RecordCheck(site, row, timing, failed);
  return true;
}

void CheckCycle::Body::TellReason(const SiteRow& site, int row, const std::string& reason) {
  std::string detail = reason;
  if (!detail.empty()) detail += '\n';
  detail += "Last check: " + CheckTimeText(clock());
  table.SetDetail(row, site.address, detail);
}

void CheckCycle::Body::RecordCheck(const SiteRow& site, int row, const FetchTiming& timing, bool failed) {
  if (!hooks.recordCheck) return;
  // The status as the check left it; a row that an edit or a delete moved
  // meanwhile keeps the status it was read with.
  const SiteRow now = table.ReadRow(row);
  std::string status = now.Exists() && now.address == site.address ? now.status : site.status;
  hooks.recordCheck(HistoryRecord{site.address, clock().NowSeconds(), std::move(status), timing.http, timing.ms,
                                  failed ? timing.reason : std::string()});
}

void CheckCycle::Body::StoreFingerprint(const SiteRow& site, const FingerprintCell::Snapshot& stored,
                                        const SiteFingerprint& value, const ReadPage* page,
                                        bool confirmedChange) {
  if (!site.fingerprint->StoreIfUnset(stored, value)) return;
  if (page && value != stored.value)
    hooks.keepPage(site.address, value, page->Bytes(), page->contentType, confirmedChange);
}

bool CheckCycle::Body::ConfirmOutageOf(const std::string& target) {
  const NetContext withHosts = WithReferenceHosts(net, settings);
  if (sharedConfirmation) return ConfirmOutage(withHosts, state, target, references);
  return ConfirmOutage(withHosts, state, target);
}

bool CheckCycle::Body::CheckAtOnce(int width, bool passRows) {
  if (!pool || pool->Size() != width) {
    pool.reset();
    pool = std::make_unique<CheckPool>(width);
  }
  {
    std::lock_guard lock(slotMutex);
    // With fewer threads than asked for, the pool's size is the bound.
    batchWidth = std::max(1, pool->Size());
    // With no pass rows, every row is behind the batch.
    batchRow = passRows ? 0 : INT_MAX;
    batchNext.reset();
    batchAsked.clear();
    workers = batchWidth;
    sharedConfirmation = true;
  }
  // Each worker goes from one row straight to the next, so that a busy pass
  // hands nothing from thread to thread.
  for (int i = 0; i < batchWidth; ++i) pool->Run([this] { CheckRowsAtOnce(); });
  std::unique_lock lock(slotMutex);
  slotChanged.wait(lock, [&] { return workers == 0; });
  sharedConfirmation = false;
  return !Stopping();
}

// No table operation here waits for anything but the table's own lock, and
// the table never calls back: reading rows under slotMutex is safe.
std::optional<CheckCycle::Body::PendingCheck> CheckCycle::Body::NextAtOnce(bool take) {
  if (state.checkRequests.Pending()) {
    // The rows ahead of the pass are met by the pass itself.
    const CheckRequests::Asked wanted = state.checkRequests.Take();
    const int behind = std::min(batchRow, table.RowCount());
    for (int row = 0; row < behind; ++row) {
      const SiteRow site = table.ReadRow(row);
      if (!site.Exists() || !wanted.Covers(site.address)) continue;
      std::pair<int, std::string> entry{row, site.address};
      if (std::find(batchAsked.begin(), batchAsked.end(), entry) == batchAsked.end())
        batchAsked.push_back(std::move(entry));
    }
  }
  while (!batchNext && batchRow < table.RowCount()) {
    const int row = batchRow++;
    SiteRow site = table.ReadRow(row);
    if (!site.Exists()) continue;
    state.checkRequests.RowChecked(site.address);
    std::string host = HostKey(site.address);
    batchNext = PendingCheck{std::move(site), row, std::move(host)};
  }
  if (running >= batchWidth) return std::nullopt;
  // A row asked for takes the next free slot, before the pass's row; each
  // within the bound of its host, and never beside a check of its own
  // address.
  for (auto entry = batchAsked.begin(); entry != batchAsked.end();) {
    if (addressesRunning.count(entry->second) != 0 || !HostFree(HostKey(entry->second))) {
      ++entry;
      continue;
    }
    // The row may have moved since it was asked for: the address counts.
    int row = entry->first;
    SiteRow site = table.ReadRow(row);
    for (int at = 0; site.address != entry->second && at < table.RowCount(); ++at) {
      row = at;
      site = table.ReadRow(at);
    }
    if (!site.Exists() || site.address != entry->second) {
      entry = batchAsked.erase(entry);
      continue;
    }
    if (!take) return PendingCheck{};
    batchAsked.erase(entry);
    std::string host = HostKey(site.address);
    return PendingCheck{std::move(site), row, std::move(host)};
  }
  if (!batchNext || !HostFree(batchNext->host)) return std::nullopt;
  if (!take) return PendingCheck{};
  return std::exchange(batchNext, std::nullopt);
}

void CheckCycle::Body::CheckRowsAtOnce() {
  std::unique_lock lock(slotMutex);
  for (;;) {
    if (Stopping()) break;
    std::optional<PendingCheck> check = NextAtOnce(true);
    if (check) {
      ++running;
      ++hostsRunning[check->host];
      addressesRunning.insert(check->site.address);
      // Only when more than this one may start is a waiting worker woken.
      if (NextAtOnce(false)) {
        ++slotChanges;
        slotChanged.notify_one();
      }
      lock.unlock();
      CheckSite(check->site, check->row);
      lock.lock();
      --running;
      if (--hostsRunning[check->host] == 0) hostsRunning.erase(check->host);
      addressesRunning.erase(addressesRunning.find(check->site.address));
      continue;
    }
    // Nothing may start: the batch is over once nothing runs either.
    if (running == 0 && !batchNext && batchAsked.empty() && batchRow >= table.RowCount()) break;
    const uint64_t seen = slotChanges;
    slotChanged.wait(lock, [&] { return slotChanges != seen || Stopping(); });
  }
  // The others wake to see the end, or the stop.
  ++slotChanges;
  --workers;
  lock.unlock();
  slotChanged.notify_all();
}

bool CheckCycle::Body::CheckRequested() {
  if (const int width = UsableParallelChecks(settings.ParallelChecks.load()); width > 1) {
    if (!state.checkRequests.Pending() || !IsOnline(net, state)) return !Stopping();
    if (!CheckAtOnce(width, false)) return false;
    HandOffDownList();
    return !Stopping();
  }
  const CheckRequests::Asked asked = state.checkRequests.Take();
  if (asked.Empty() || !IsOnline(net, state)) return !Stopping();
  for (int row = 0; row < table.RowCount(); ++row) {
    if (Stopping()) return false;
    const SiteRow site = table.ReadRow(row);
    if (site.Exists() && asked.Covers(site.address) && !CheckSite(site, row)) return false;
  }
  // A server found down now is reported now, not after the next pass.
  HandOffDownList();
  return !Stopping();
}

void CheckCycle::Body::HandOffDownList() {
  {
    std::lock_guard lock(state.downListMutex);
    if (state.downList[0] == '\0') return;
    state.mailDownList.Put(state.downList);
    state.downList.fill('\0');
  }
  if (settings.MailConfigured() && hooks.requestMailReport) hooks.requestMailReport();
}

void CheckCycle::Body::SaveIfDue() {
  if (clock().NowSeconds() - lastSaveSeconds <= kSaveEverySeconds) return;
  if (!state.BeginCycleSave()) return;
  if (hooks.saveSites) hooks.saveSites();
  lastSaveSeconds = clock().NowSeconds();
  state.EndCycleSave();
}

bool CheckCycle::Body::IntervalWait() {
  // The target is the unsigned 32-bit millisecond product of the settings,
  // read at every step, so that a new interval takes effect during a wait
  // that is already running. The time waited is counted wider: a target
  // within one step of 2^32 would otherwise be passed by a wrap to a small
  // number, and the wait would never end.
  //
  // Rows the window asks for are checked after the step in which they were
  // asked for; the time that took comes off the pauses that follow, so the
  // wait still ends when it would have ended without them. A step after
  // which the pass follows leaves them to the pass.
  uint32_t target = kWaitStepMs;
  uint64_t waited = 0;
  uint64_t ahead = 0;
  while (waited < target) {
    if (ahead < kWaitStepMs) {
      PauseUnlessStopped(kWaitStepMs - static_cast<uint32_t>(ahead));
      ahead = 0;
    } else {
      ahead -= kWaitStepMs;
    }
    if (Stopping()) return false;
    const uint32_t unit = IntervalUnitMs(settings.UpdateMetric.Get());
    target = static_cast<uint32_t>(settings.UpdateInterval.load()) * unit;
    waited += kWaitStepMs;
    if (waited < target && state.checkRequests.Pending()) {
      const int64_t start = clock().SteadyMs();
      if (!CheckRequested()) return false;
      ahead += static_cast<uint64_t>(std::max<int64_t>(0, clock().SteadyMs() - start));
    }
  }
  return !Stopping();
}

}  // namespace rs
