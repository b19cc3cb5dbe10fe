#pragma once

#include <string>

#include "engine/engine_state.h"
#include "engine/net_context.h"

namespace rs {

// The gate in front of every pass: always true in the normal connect mode; in
// the passive mode true only while the computer has a live network address.
bool IsOnline(const EngineState& state);

// True when an HTTP request to the host got any answer at all.
bool ProbeHost(const NetContext& net, const std::string& host);

// True when both reference hosts answer and the site's host still does not;
// false as soon as a stop is requested.
bool ConfirmOutage(const NetContext& net, const EngineState& state, const std::string& host);

}  // namespace rs
