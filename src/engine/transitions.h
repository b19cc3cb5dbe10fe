#pragma once

#include <functional>
#include <string>

#include "engine/alert_sink.h"
#include "engine/engine_state.h"
#include "engine/fetch.h"
#include "engine/site_table.h"
#include "platform/clock.h"

namespace rs {

// The lead text of the notice of a changed page; its detail is the address.
inline constexpr const char* kLeadChanged = "Web page was changed:";

struct MonitorSettings;

// What the status transitions act on. Each operation walks the whole table,
// re-reading every row, and rewrites the status of every eligible row that
// carries the address.
struct TransitionContext {
  SiteTable& table;
  EngineState& state;
  const MonitorSettings& settings;
  AlertSink& alerts;
  Clock& clock;
};

// The time of day as the "OK" status gives it ("hh:mm:ss").
std::string CheckTimeText(Clock& clock);

void MarkOk(const TransitionContext& ctx, const std::string& address);
void MarkChanged(const TransitionContext& ctx, const std::string& address);
void MarkUnreachable(const TransitionContext& ctx, const std::string& address, bool reachable);
void MarkDownAgain(const TransitionContext& ctx, const std::string& address);
void MarkDown(const TransitionContext& ctx, const std::string& address, const std::string& host);

// The status work that ends one row's check, given the row's status at the
// start of the check and the confirmed result. A "CHANGED" row is never
// handed to a transition; "SERVER DOWN" and "WAS DOWN" rows are not probed.
// Otherwise a failure runs probeHost and, for a silent host, confirmOutage;
// a stop requested by the end of probeHost leaves the row as it is.
void ApplyCheckResult(const TransitionContext& ctx, const std::string& statusBefore,
                      const std::string& address, const std::string& host, FetchResult result,
                      const std::function<bool()>& probeHost, const std::function<bool()>& confirmOutage);

// UI thread, when the window hides into the tray: re-arms the blink from the
// first alerting status in the table.
void ResignalTray(SiteTable& table, AlertSink& alerts);

}  // namespace rs
