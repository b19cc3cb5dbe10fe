#pragma once

#include "platform/autostart.h"
#include "settings/monitor_settings.h"

namespace rs {

// Brings the start at logon in line with the settings: the entry runs
// `ProgramPath` with the word boot when "Autorun" is exactly 1 and is removed
// for any other value. False when the entry could not be changed; nobody is
// told, and the entry stays as it was.
bool UpdateLogonRunEntry(Autostart& autostart, const MonitorSettings& settings);

}  // namespace rs
