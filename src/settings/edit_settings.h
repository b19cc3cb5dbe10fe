#pragma once

#include "platform/autostart.h"
#include "platform/message_box.h"
#include "settings/monitor_settings.h"

class QWidget;

namespace rs {

class RegistryStore;

inline constexpr const char* kConnectModeRestart =
    "Please exit from the software and run it again to activate the new Connect Mode";

// The "Settings" command: runs the settings dialog over the record, then,
// whether it ended with OK or Cancel, brings the start at logon in line with
// "Autorun", stores the settings and says when a new connect mode needs a
// restart. Answers how the save went, for the caller to tell.
StoreSaveResult EditSettings(QWidget* parent, MonitorSettings& settings, RegistryStore& store,
                             Autostart& autostart, MessageBoxes& boxes);

}  // namespace rs
