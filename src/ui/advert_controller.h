#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/net_context.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "promo/advert_page.h"
#include "settings/monitor_settings.h"

namespace rs {

class CAdvertTextBrowser;
class CBrowserCtrl;
class PrivateTempDir;
class RegistryStore;

// What the advert panel is wired to.
struct AdvertWiring {
  CAdvertTextBrowser* browser = nullptr;  // the window's browser control
  MessageBoxes* boxes = nullptr;          // the window's boxes
  QObject* window = nullptr;              // the check cycle's boxes are shown on its thread
  MessagePump* pump = nullptr;            // the UI thread's waits for a download
  RegistryStore* store = nullptr;         // the advert cache
  PrivateTempDir* tempDir = nullptr;
  const MonitorSettings* settings = nullptr;
  EngineState* state = nullptr;
  NetContext net;
  std::string makerSite;
  std::string clubSite;
};

// The window's advert panel: the page shown in the browser control, its
// first build at the window's first showing and its refresh by the check
// cycle after each pass.
class AdvertController final {
 public:
  explicit AdvertController(AdvertWiring wiring);
  ~AdvertController();
  AdvertController(const AdvertController&) = delete;
  AdvertController& operator=(const AdvertController&) = delete;

  // The restore or show of the window: the advert page is shown (and built
  // at the first call of the run). UI thread.
  void ShowInBrowser();
  // After each pass of the check cycle, on its thread.
  void RefreshFromCheckCycle();
  // The link of the advert shown now; empty while there is none.
  std::string CurrentLink() const;
  void DeleteFiles();

  AdvertPanel& panel() const { return *m_panel; }
  CBrowserCtrl& browserCtrl() const { return *m_browserCtrl; }

 private:
  AdvertWiring m_wiring;
  std::unique_ptr<MessageBoxes> m_threadBoxes;
  std::unique_ptr<CBrowserCtrl> m_browserCtrl;
  std::unique_ptr<AdvertPanel> m_panel;
};

}  // namespace rs
