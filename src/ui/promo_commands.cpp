// The main window's help, resale-rights and promotion buttons.

#include <QPushButton>

#include "promo/page_files.h"
#include "rs/config.h"
#include "ui/monitor_dlg.h"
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
  m_pages = std::make_unique<PromoPages>(std::move(context));

  PromoPages* pages = m_pages.get();
  connect(m_ui->helpButton, &QPushButton::clicked, this, [pages] { pages->ShowHelpPage(); });
  connect(m_ui->distributeButton, &QPushButton::clicked, this, [pages] { pages->ShowDistributePage(); });
  // Every promotion closes the advert panel first.
  const auto promotion = [this, pages](auto target) {
    return [this, pages, target] {
      ShowSiteListMode();
      pages->OpenPromotion(target());
    };
  };
  connect(m_ui->detailsButton, &QPushButton::clicked, this,
          promotion([this, pages] { return pages->DetailsTarget(CurrentAdvertLink()); }));
  connect(m_ui->ownAdsButton, &QPushButton::clicked, this, promotion([pages] { return pages->ViralLink(); }));
  for (QPushButton* gift : {m_ui->freeGiftButton, m_ui->freeGiftLeftButton})
    connect(gift, &QPushButton::clicked, this, promotion([pages] { return pages->FreeGiftTarget(); }));
}

}  // namespace rs
