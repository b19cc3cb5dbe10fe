// The main window's advert panel: the page, its first build and its refresh
// by the check cycle.

#include <QApplication>
#include <QCursor>

#include "engine/probe.h"
#include "promo/advert_page.h"
#include "ui/browser_ctrl.h"
#include "ui/monitor_dlg.h"
#include "ui_main_dialog.h"

namespace rs {

void CMonitorDlg::WireAdvert() {
  m_threadBoxes = std::make_unique<CrossThreadMessageBoxes>(*m_boxes, *this);
  m_browserCtrl = std::make_unique<CBrowserCtrl>(*m_ui->browser, *m_boxes);

  AdvertPanelContext context;
  context.store = m_store.get();
  context.clock = m_env.net.clock;
  context.boxes = m_threadBoxes.get();
  context.tempDir = m_env.tempDir ? m_env.tempDir : &ProgramTempDir();
  context.source.makerSite = m_env.makerSite;
  context.source.userAgent = TheBranding().productTitle;
  context.source.limits.connectTimeoutSeconds = m_env.net.connectTimeoutSeconds;
  context.source.limits.stallTimeoutSeconds = m_env.net.stallTimeoutSeconds;
  context.clubSite = m_env.clubSite;
  context.isOnline = [this] { return IsOnline(m_env.net, m_state); };
  m_advert = std::make_unique<AdvertPanel>(std::move(context));
}

DownloadWait CMonitorDlg::UiDownloadWait() {
  DownloadWait wait;
  wait.pump = &m_pump;
  wait.waitCursor = [](bool on) {
    if (on) {
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
      QApplication::restoreOverrideCursor();
    }
  };
  return wait;
}

void CMonitorDlg::ShowAdvertInBrowser() {
  if (m_settings.ShowAdvert.load() == 0 || !m_advert) return;
  const BrandingBlock& branding = TheBranding();
  m_advert->ShowAdvertInBrowser(branding.ResellerNumber(), *m_browserCtrl, branding.resellerLink,
                                m_state.firstAdvertLoadPending, UiDownloadWait());
}

void CMonitorDlg::RefreshAdvertFromCheckCycle() {
  if (!m_advert) return;
  const BrandingBlock& branding = TheBranding();
  DownloadWait wait;
  wait.giveUp = [this] { return m_state.stopRequested.load(); };
  // Never held by a download: a slow maker's site must not hold the pass.
  m_advert->RefreshAdvertPageInBackground(branding.ResellerNumber(), branding.resellerLink, wait);
}

std::string CMonitorDlg::CurrentAdvertLink() const {
  return m_advert ? m_advert->AdvertLink() : std::string();
}

}  // namespace rs
