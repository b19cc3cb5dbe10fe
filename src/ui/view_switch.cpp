/*
 * Switches the window between two views by showing and hiding child controls found by id. No
 * current view is remembered: each switch sets all three id groups, so it can be repeated or come
 * in any order.
 */
#include "ui/view_switch.h"

#include <QWidget>

#include "settings/dialog_controls.h"
#include "settings/monitor_settings.h"
#include "ui/monitor_dlg.h"

namespace rs {

namespace {

// Controls of the two views (the advert view hides the first list).
constexpr int kSiteListViewIds[] = {kIdSiteList, kIdNew,         kIdDelete,     kIdEdit,
                                    kIdSettings, kIdClearStatus, kIdHideToTray, kIdWebBrowser,
                                    kIdHelp,     kIdFreeGift,    kIdDistribute};
constexpr int kAdvertViewIds[] = {kIdBrowser, kIdNoThanks, kIdShowDetails};
constexpr int kNeverShownIds[] = {kIdOwnAds, kIdFreeGiftLeft};

}  // namespace

ViewSwitch::ViewSwitch(QWidget& window, const MonitorSettings& settings)
    : m_window(window), m_settings(settings) {}

void ViewSwitch::ShowControls(std::span<const int> ids, bool shown) {
  // An id without a control in the window is skipped.
  for (const int id : ids)
    if (QWidget* control = FindControl(m_window, id)) control->setVisible(shown);
}

void ViewSwitch::ShowAdvertMode() {
  // Read at each call, so a changed setting takes effect at the next switch, not at once.
  if (m_settings.ShowAdvert.load() == 0) {
    ShowSiteListMode();
    return;
  }
  ShowControls(kSiteListViewIds, false);
  ShowControls(kAdvertViewIds, true);
  ShowControls(kNeverShownIds, false);
  m_window.update();
}

void ViewSwitch::ShowSiteListMode() {
  // Hidden before the list's controls are shown, so the two views are not visible together.
  ShowControls(kAdvertViewIds, false);
  ShowControls(kNeverShownIds, false);
  ShowControls(kSiteListViewIds, true);
  m_window.update();
}

}  // namespace rs
