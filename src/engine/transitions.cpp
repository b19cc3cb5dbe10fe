#include "engine/transitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "settings/settings_record.h"

namespace rs {
namespace {

constexpr int kNoticeSeconds = 30;
constexpr const char* kLeadDown = "Server is down:";
constexpr const char* kHostSeparator = "\n\n";

// Rewrites the status of every row that carries the address and passes the
// filter (the table finds the rows afresh, because the user may insert or
// delete rows meanwhile), then raises the alerts once per row written.
template <typename Filter, typename NewStatus, typename AfterWrite>
void RewriteMatchingRows(SiteTable& table, const std::string& address, Filter filter, NewStatus newStatus,
                         AfterWrite afterWrite) {
  const int written =
      table.RewriteStatuses(address, [&](const std::string& status) -> std::optional<std::string> {
        if (!filter(status)) return std::nullopt;
        return newStatus(status);
      });
  for (int i = 0; i < written; ++i) afterWrite();
}

// "OK hh:mm:ss", written by hand: it is written for every row of every pass,
// and snprintf cost half of marking a row OK. Values a clock never gives
// (outside 0..99) still go through snprintf, so the text is the same.
std::string OkStatus(Clock& clock) {
  const TimeOfDay now = clock.LocalTimeOfDay();
  const auto twoDigits = [](int value) { return value >= 0 && value <= 99; };
  if (!twoDigits(now.hour) || !twoDigits(now.minute) || !twoDigits(now.second)) {
    char text[48];
    std::snprintf(text, sizeof text, "OK %02d:%02d:%02d", now.hour, now.minute, now.second);
    return text;
  }
  std::string text = "OK 00:00:00";
  for (const auto& [at, value] :
       {std::pair{size_t{3}, now.hour}, std::pair{size_t{6}, now.minute}, std::pair{size_t{9}, now.second}}) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  }
  return text;
}

// Adds the row's address to the pass's list of sites found down, unless the
// list holds it already as an entry of its own or the list would reach its
// buffer. Whole entries are compared: one address may be the start of
// another ("http://h/" of "http://h/a").
void AddToDownList(std::array<char, kHostListSize>& list, const std::string& address) {
  const size_t length = strnlen(list.data(), list.size() - 1);
  const std::string_view text(list.data(), length);
  for (size_t start = 0; start < length;) {
    const size_t end = std::min(text.find(kHostSeparator, start), length);
    if (text.substr(start, end - start) == address) return;
    start = end + 2;
  }
  if (length + address.size() + 6 >= kHostListSize) return;
  size_t end = length;
  if (end != 0) {
    std::memcpy(list.data() + end, kHostSeparator, 2);
    end += 2;
  }
  std::memcpy(list.data() + end, address.data(), address.size());
  list[end + address.size()] = '\0';
}

}  // namespace

std::string CheckTimeText(Clock& clock) {
  return OkStatus(clock).substr(3);
}

void MarkOk(const TransitionContext& ctx, const std::string& address) {
  // Read before the walk: the rule runs inside the table operation.
  const std::string ok = OkStatus(ctx.clock);
  RewriteMatchingRows(
      ctx.table, address,
      [](const std::string& status) { return status != kStatusChanged && status != kStatusWasDown; },
      [&](const std::string& status) {
        return status == kStatusServerDown ? std::string(kStatusWasDown) : ok;
      },
      [] {});
}

void MarkChanged(const TransitionContext& ctx, const std::string& address) {
  RewriteMatchingRows(
      ctx.table, address, IsQuietStatus, [](const std::string&) { return std::string(kStatusChanged); },
      [&] {
        // A change is news, not a fault: told with the information icon.
        ctx.alerts.ShowTrayNotice(kLeadChanged, address, kNoticeSeconds, false);
        ctx.alerts.SignalAlertEvent(AlertEvent::ChangedFlashEvent);
      });
}

void MarkUnreachable(const TransitionContext& ctx, const std::string& address, bool reachable) {
  const std::string next = reachable ? kStatusPageNotFound : kStatusNoConnection;
  RewriteMatchingRows(
      // NOLINTNEXTLINE(performance-no-automatic-move): every matching row takes a copy.
      ctx.table, address, IsQuietStatus, [&](const std::string&) { return next; }, [] {});
}

void MarkDownAgain(const TransitionContext& ctx, const std::string& address) {
  RewriteMatchingRows(
      ctx.table, address, [](const std::string&) { return true; },
      [](const std::string&) { return std::string(kStatusServerDown); },
      [&] { ctx.alerts.ShowTrayNotice(kLeadDown, address, kNoticeSeconds, true); });
}

// The host alone is not named: several rows, of several ports or schemes,
// may share it, and the notice and the report must lead to the row.
void MarkDown(const TransitionContext& ctx, const std::string& address, const std::string& /*host*/) {
  RewriteMatchingRows(
      ctx.table, address, [](const std::string& status) { return status != kStatusServerDown; },
      [](const std::string&) { return std::string(kStatusServerDown); },
      [&] {
        if (!ctx.alerts.IsMainWindowVisible()) {
          ctx.alerts.ShowTrayNotice(kLeadDown, address, kNoticeSeconds, true);
          ctx.alerts.SignalAlertEvent(AlertEvent::DownFlashEvent);
        }
        if (ctx.settings.MailConfigured()) {
          std::lock_guard lock(ctx.state.downListMutex);
          AddToDownList(ctx.state.downList, address);
        }
      });
}

void ApplyCheckResult(const TransitionContext& ctx, const std::string& statusBefore,
                      const std::string& address, const std::string& host, FetchResult result,
                      const std::function<bool()>& probeHost, const std::function<bool()>& confirmOutage) {
  if (statusBefore == kStatusChanged) return;
  switch (result) {
    case FetchOk: MarkOk(ctx, address); return;
    case FetchChanged: MarkChanged(ctx, address); return;
    case FetchFailed: break;
  }
  if (statusBefore == kStatusServerDown) return;
  if (statusBefore == kStatusWasDown) {
    MarkDownAgain(ctx, address);
    return;
  }
  const bool reachable = probeHost();
  // A probe that a stop cut short says nothing about the host.
  if (ctx.state.stopRequested) return;
  MarkUnreachable(ctx, address, reachable);
  if (!reachable && confirmOutage()) MarkDown(ctx, address, host);
}

void ResignalTray(SiteTable& table, AlertSink& alerts) {
  for (int row = 0; row < table.RowCount(); ++row) {
    const std::string status = table.ReadRow(row).status;
    if (status == kStatusChanged) {
      alerts.SignalAlertEvent(AlertEvent::ChangedFlashEvent);
      return;
    }
    if (status == kStatusServerDown || status == kStatusWasDown) {
      alerts.SignalAlertEvent(AlertEvent::DownFlashEvent);
      return;
    }
  }
}

}  // namespace rs
