#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "promo/pages.h"

class QPushButton;

namespace rs {

// The window's buttons that open pages in the browser.
struct PromoButtons {
  QPushButton* help = nullptr;
  QPushButton* distribute = nullptr;
  QPushButton* details = nullptr;
  QPushButton* ownAds = nullptr;
  QPushButton* freeGift = nullptr;
  QPushButton* freeGiftLeft = nullptr;
};

// The help, resale-rights and promotion commands of the window, over the
// pages and the file they share.
class PromoController final : public QObject {
  Q_OBJECT

 public:
  // `closeAdvert` switches the window to the site list (every promotion
  // closes the advert panel first); `advertLink` answers the link of the
  // advert shown now, empty while there is none.
  PromoController(PromoPagesContext context, const PromoButtons& buttons, std::function<void()> closeAdvert,
                  std::function<std::string()> advertLink);

  PromoPages& pages() { return m_pages; }

 private:
  // Closes the advert panel, then opens what `target` answers.
  void Promote(const std::function<std::string()>& target);

  PromoPages m_pages;
  std::function<void()> m_closeAdvert;
  std::function<std::string()> m_advertLink;
};

}  // namespace rs
