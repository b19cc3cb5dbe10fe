#pragma once

#include <string>
#include <string_view>

#include "platform/message_box.h"
#include "platform/private_temp_dir.h"
#include "promo/branding.h"

namespace rs {

inline constexpr std::string_view kHelpFailedMessage = "Unable to show help through your Internet browser";
// The title under which a copy offers the sales page.
inline constexpr std::string_view kBuiltInProductTitle = "Ridge Sentinel";
// The sales mini-site's page offered on the resale-rights page.
inline constexpr std::string_view kSalesPagePath = "/dl/RidgeSentinelMiniSite.html";

// The help page's template: CR LF line breaks and exactly four "%s", for the
// title, the heading, the link target and the link text, in this order. The
// two reference hosts of the outage test are named in its text.
std::string HelpPageTemplate(std::string_view referenceHost1, std::string_view referenceHost2);

// The resale-rights page's template: two "%s" (title and heading) and the
// placeholder "SALES_PAGE_LINK".
std::string DistributePageTemplate();

// The line that takes the place of "SALES_PAGE_LINK" in the built-in copy.
std::string SalesPageLine(std::string_view salesSite);

// What the help and promotion commands need from the program.
struct PromoPagesContext {
  MessageBoxes* boxes = nullptr;
  PrivateTempDir* tempDir = nullptr;
  const BrandingBlock* branding = nullptr;
  std::string viralLinkFormat;  // a URL with one "%d" for the reseller number
  std::string salesSite;        // scheme and host, no trailing slash
  std::string referenceHost1;
  std::string referenceHost2;
};

// The help page for the branding's values.
std::string HelpPage(const PromoPagesContext& context);
// The resale-rights page: the template filled with the title, the viral link
// in place of any "VIRAL_LINK", and the sales-page line (or nothing, for a
// reseller's own title) in place of "SALES_PAGE_LINK".
std::string DistributePage(const PromoPagesContext& context);
// The same rules over any template with two "%s" (a rebranded copy's own).
std::string FillDistributePage(std::string_view pageTemplate, const PromoPagesContext& context);

// The help, resale-rights and promotion commands of the main window, with the
// one file the help and resale-rights pages share. UI thread only.
class PromoPages {
 public:
  explicit PromoPages(PromoPagesContext context);

  // The help page, written to the shared file and opened in the browser.
  void ShowHelpPage();
  // The resale-rights page, into the same file.
  void ShowDistributePage();
  // A promotion link through the redirect page. The caller has switched the
  // window to the site list first.
  void OpenPromotion(const std::string& target);

  // "Show Me The Details": the advert's own link when it has one, otherwise
  // the tracking link.
  std::string DetailsTarget(const std::string& advertLink) const;
  // "Put Your Own Ads Here": the viral link for this copy's reseller number.
  std::string ViralLink() const;
  // "Get Your Free Gift": the tracking link.
  const std::string& FreeGiftTarget() const { return m_context.branding->resellerLink; }

  // The exit path: the page files and the redirect page are deleted.
  void DeletePageFiles();
  // Then, after every other file of the run, the private folder when nothing
  // is left in it.
  void RemoveTempFolder();

  const std::string& helpPagePath() const { return m_helpPagePath; }
  const std::string& distributePagePath() const { return m_distributePagePath; }

 private:
  void WriteAndOpen(const std::string& page, std::string_view fileName, std::string& path);

  PromoPagesContext m_context;
  // The files the help page and the resale-rights page were written to last.
  std::string m_helpPagePath;
  std::string m_distributePagePath;
};

}  // namespace rs
