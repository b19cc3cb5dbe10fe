#pragma once

#include <string>

#include "engine/alert_sink.h"
#include "engine/engine_state.h"
#include "engine/site_table.h"
#include "platform/clock.h"

namespace rs {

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

void MarkOk(const TransitionContext& ctx, const std::string& address);
void MarkChanged(const TransitionContext& ctx, const std::string& address);
void MarkUnreachable(const TransitionContext& ctx, const std::string& address, bool reachable);
void MarkDownAgain(const TransitionContext& ctx, const std::string& address);
void MarkDown(const TransitionContext& ctx, const std::string& address, const std::string& host);

// UI thread, when the window hides into the tray: re-arms the blink from the
// first alerting status in the table.
void ResignalTray(SiteTable& table, AlertSink& alerts);

}  // namespace rs
