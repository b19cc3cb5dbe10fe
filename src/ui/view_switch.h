#pragma once

#include <span>

class QWidget;

namespace rs {

struct MonitorSettings;

// The main window's two views over its controls: the advert view (the
// browser control and its buttons) and the site list view (the list and its
// buttons). The controls of neither view are never shown.
class ViewSwitch {
 public:
  // Over the window's controls; the advert view only while the settings
  // show the advert.
  ViewSwitch(QWidget& window, const MonitorSettings& settings);

  // The site list view instead while the advert is switched off.
  void ShowAdvertMode();
  void ShowSiteListMode();

 private:
  void ShowControls(std::span<const int> ids, bool shown);

  QWidget& m_window;
  const MonitorSettings& m_settings;
};

}  // namespace rs
