// The main window's help, resale-rights and promotion buttons, handed to
// their controller.

#include "promo/page_files.h"
#include "rs/config.h"
#include "ui/monitor_dlg.h"
#include "ui/promo_controller.h"
#include "ui_main_dialog.h"

namespace rs {

void CMonitorDlg::WirePromoCommands() {
  // Every page file of the window, the advert's too, goes into this folder.
  if (!m_env.tempDir) m_env.tempDir = &ProgramTempDir();
  PromoPagesContext context;
  context.boxes = m_boxes;
  context.tempDir = m_env.tempDir;
  context.branding = &TheBranding();
  context.viralLinkFormat = m_env.viralLinkFormat.empty() ? ViralLinkFormat() : m_env.viralLinkFormat;
  context.salesSite = RS_SALES_SITE;
  context.referenceHost1 = m_env.net.referenceHost1;
  context.referenceHost2 = m_env.net.referenceHost2;
  PromoButtons buttons;
  buttons.help = m_ui->helpButton;
  buttons.distribute = m_ui->distributeButton;
  buttons.details = m_ui->detailsButton;
  buttons.ownAds = m_ui->ownAdsButton;
  buttons.freeGift = m_ui->freeGiftButton;
  buttons.freeGiftLeft = m_ui->freeGiftLeftButton;
  m_promo = std::make_unique<PromoController>(
      std::move(context), buttons, [this] { ShowSiteListMode(); }, [this] { return CurrentAdvertLink(); });
}

PromoPages& CMonitorDlg::pages() {
  return m_promo->pages();
}

}  // namespace rs
