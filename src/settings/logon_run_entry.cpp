/*
 * Turns the start at logon on or off from the current settings, returning the outcome.
 */
#include "settings/logon_run_entry.h"

namespace rs {

bool UpdateLogonRunEntry(Autostart& autostart, const MonitorSettings& settings) {
  if (settings.Autorun.load() == 1) return autostart.Enable(settings.ProgramPath.Get());
  return autostart.Disable();
}

}  // namespace rs
