#include "settings/edit_settings.h"

#include <memory>

#include "settings/logon_run_entry.h"
#include "settings/settings_dlg.h"

namespace rs {

StoreSaveResult EditSettings(QWidget* parent, MonitorSettings& settings, RegistryStore& store,
                             Autostart& autostart, MessageBoxes& boxes) {
  const int32_t connectMode = settings.DialupMode.load();
  auto dialog = std::make_unique<CSettingsDlg>(settings, boxes, parent);
  dialog->exec();

  // Also after Cancel: a program that was moved gets its entry corrected,
  // and a flag that the dialog reset is stored.
  UpdateLogonRunEntry(autostart, settings);
  StoreSaveResult saved = SaveSettings(store, settings);
  if (settings.DialupMode.load() != connectMode)
    boxes.Show(kConnectModeRestart, MessageButtons::Ok, MessageIcon::Information);
  dialog.reset();
  return saved;
}

}  // namespace rs
