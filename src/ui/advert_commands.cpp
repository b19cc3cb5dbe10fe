// The main window's advert panel, handed to its controller.

#include "platform/private_temp_dir.h"
#include "ui/advert_controller.h"
#include "ui/monitor_dlg.h"
#include "ui_main_dialog.h"

namespace rs {

// The wiring holds raw pointers into this window, its store and its settings, so these must be in
// place before the call and outlive m_advert.
void CMonitorDlg::WireAdvert() {
  AdvertWiring wiring;
  wiring.browser = m_ui->browser;
  wiring.boxes = m_boxes;
  wiring.window = this;
  wiring.pump = &m_pump;
  wiring.store = m_store.get();
  // A directory given by the environment wins; otherwise the program-wide one is used.
  wiring.tempDir = m_env.tempDir ? m_env.tempDir : &ProgramTempDir();
  wiring.settings = &m_settings;
  wiring.state = &m_state;
  wiring.net = m_env.net;
  wiring.makerSite = m_env.makerSite;
  wiring.clubSite = m_env.clubSite;
  m_advert = std::make_unique<AdvertController>(std::move(wiring));
}

// Does nothing before WireAdvert has run. The accessors below follow the same rule, giving an
// empty link or a null pointer.
void CMonitorDlg::ShowAdvertInBrowser() {
  if (m_advert) m_advert->ShowInBrowser();
}

void CMonitorDlg::RefreshAdvertFromCheckCycle() {
  if (m_advert) m_advert->RefreshFromCheckCycle();
}

std::string CMonitorDlg::CurrentAdvertLink() const {
  return m_advert ? m_advert->CurrentLink() : std::string();
}

AdvertPanel* CMonitorDlg::advert() const {
  return m_advert ? &m_advert->panel() : nullptr;
}

CBrowserCtrl* CMonitorDlg::browserCtrl() const {
  return m_advert ? &m_advert->browserCtrl() : nullptr;
}

}  // namespace rs
