/*
 * Wires the window's page buttons: help and distribute open their page directly, while the
 * promotion buttons go through one helper that runs the close callback before working out the
 * target.
 */
#include "ui/promo_controller.h"

#include <QPushButton>

namespace rs {

PromoController::PromoController(PromoPagesContext context, const PromoButtons& buttons,
                                 std::function<void()> closeAdvert, std::function<std::string()> advertLink)
    : m_pages(std::move(context)),
      m_closeAdvert(std::move(closeAdvert)),
      m_advertLink(std::move(advertLink)) {
  connect(buttons.help, &QPushButton::clicked, this, [this] { m_pages.ShowHelpPage(); });
  connect(buttons.distribute, &QPushButton::clicked, this, [this] { m_pages.ShowDistributePage(); });
  // The link is asked for at each click, not at wiring; without a callback DetailsTarget gets an
  // empty string.
  connect(buttons.details, &QPushButton::clicked, this, [this] {
    Promote([this] { return m_pages.DetailsTarget(m_advertLink ? m_advertLink() : std::string()); });
  });
  connect(buttons.ownAds, &QPushButton::clicked, this,
          [this] { Promote([this] { return m_pages.ViralLink(); }); });
  for (QPushButton* gift : {buttons.freeGift, buttons.freeGiftLeft})
    connect(gift, &QPushButton::clicked, this,
            [this] { Promote([this] { return m_pages.FreeGiftTarget(); }); });
}

void PromoController::Promote(const std::function<std::string()>& target) {
  if (m_closeAdvert) m_closeAdvert();
  // The target is computed only after the close callback has returned, so a details click reads
  // the advert link at that point.
  m_pages.OpenPromotion(target());
}

}  // namespace rs
