/*
 * Builds the advert panel and its browser control from one wiring, then drives the panel in two
 * ways: a showing on the UI thread that can pump events while it waits, and a background refresh
 * from the check cycle. Both pass the reseller number and link taken from the branding.
 */
#include "ui/advert_controller.h"

#include <QApplication>
#include <QCursor>

#include "engine/probe.h"
#include "promo/branding.h"
#include "ui/browser_ctrl.h"

namespace rs {

AdvertController::AdvertController(AdvertWiring wiring) : m_wiring(std::move(wiring)) {
  // The panel gets these wrapped boxes because the check cycle reaches it from another thread; the
  // browser control takes the window's boxes directly.
  m_threadBoxes = std::make_unique<CrossThreadMessageBoxes>(*m_wiring.boxes, *m_wiring.window);
  m_browserCtrl = std::make_unique<CBrowserCtrl>(*m_wiring.browser, *m_wiring.boxes);

  AdvertPanelContext context;
  context.store = m_wiring.store;
  context.clock = m_wiring.net.clock;
  context.boxes = m_threadBoxes.get();
  context.tempDir = m_wiring.tempDir;
  context.source.makerSite = m_wiring.makerSite;
  context.source.userAgent = TheBranding().productTitle;
  context.source.limits.connectTimeoutSeconds = m_wiring.net.connectTimeoutSeconds;
  context.source.limits.stallTimeoutSeconds = m_wiring.net.stallTimeoutSeconds;
  context.clubSite = m_wiring.clubSite;
  // Evaluated at each call against the wiring kept in this object, so the panel must not outlive
  // the controller.
  context.isOnline = [this] { return IsOnline(m_wiring.net, *m_wiring.state); };
  m_panel = std::make_unique<AdvertPanel>(std::move(context));
}

// Defaulted here because the header only forward-declares CBrowserCtrl. The panel, declared last,
// is destroyed first, while the boxes it points to still exist.
AdvertController::~AdvertController() = default;

void AdvertController::ShowInBrowser() {
  // Returning here also leaves firstAdvertLoadPending as it was.
  if (m_wiring.settings->ShowAdvert.load() == 0) return;
  // How the UI thread waits for a download: events pumped, the wait cursor
  // shown.
  DownloadWait wait;
  wait.pump = m_wiring.pump;
  // Override cursors stack in Qt, so each call with true needs one with false.
  wait.waitCursor = [](bool on) {
    if (on) {
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
      QApplication::restoreOverrideCursor();
    }
  };
  const BrandingBlock& branding = TheBranding();
  m_panel->ShowAdvertInBrowser(branding.ResellerNumber(), *m_browserCtrl, branding.resellerLink,
                               m_wiring.state->firstAdvertLoadPending, wait);
}

void AdvertController::RefreshFromCheckCycle() {
  const BrandingBlock& branding = TheBranding();
  DownloadWait wait;
  EngineState& state = *m_wiring.state;
  // Captures the engine state itself, not a local of this call, so the test can still run after
  // the return.
  wait.giveUp = [&state] { return state.stopRequested.load(); };
  // Never held by a download: a slow maker's site must not hold the pass.
  m_panel->RefreshAdvertPageInBackground(branding.ResellerNumber(), branding.resellerLink, wait);
}

std::string AdvertController::CurrentLink() const {
  return m_panel->AdvertLink();
}

void AdvertController::DeleteFiles() {
  m_panel->DeleteAdvertFiles();
}

}  // namespace rs
