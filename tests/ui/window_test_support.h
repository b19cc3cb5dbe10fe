#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/site_list.h"
#include "platform/registry_store.h"
#include "qt_test_app.h"
#include "recording_boxes.h"
#include "settings/monitor_settings.h"
#include "test_clock.h"
#include "ui/application.h"
#include "ui/monitor_dlg.h"
#include "ui/monitor_program.h"

namespace rs::test {

// The program's own application class for the shared test main.
inline const bool kTestAppIsTheProgramsOwn = [] {
  TestApplicationMaker() = [](int& argc, char** argv) -> QApplication* {
    return new CMonitorApp(argc, argv);
  };
  return true;
}();

// The application object of a test program: the one the shared test main
// made, or, in a program with a main of its own, one made at the first call.
inline CMonitorApp& TheTestApp() {
  if (auto* made = qobject_cast<CMonitorApp*>(QCoreApplication::instance())) return *made;
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  static CMonitorApp* app = new CMonitorApp(argc, argv);
  return *app;
}

// A step timer that the test fires itself.
class ManualStepTimer final : public StepTimer {
 public:
  void Start(int intervalMs, std::function<void()> fired) override {
    interval = intervalMs;
    active = true;
    m_fired = std::move(fired);
  }
  void Stop() override { active = false; }
  bool IsActive() const override { return active; }
  // One event of the timer, as the window's timer would deliver it.
  void Fire() {
    if (m_fired) m_fired();
  }

  int interval = 0;
  bool active = false;

 private:
  std::function<void()> m_fired;
};

// The window's step timers by name, made as manual timers.
struct ManualStepTimers {
  std::map<std::string, ManualStepTimer*> byName;
  std::function<std::unique_ptr<StepTimer>(const char*)> Maker() {
    return [this](const char* name) -> std::unique_ptr<StepTimer> {
      auto timer = std::make_unique<ManualStepTimer>();
      byName[name] = timer.get();
      return timer;
    };
  }
};

// Recorded message boxes captioned, as the real ones, with the
// application's name at the time of the box.
inline RecordingBoxes ApplicationCaptionedBoxes() {
  RecordingBoxes boxes;
  boxes.caption = [] { return QCoreApplication::applicationName().toStdString(); };
  return boxes;
}

// What a test puts into the store before the program starts.
struct SeedSite {
  std::string address;
  std::string status;
  SiteFingerprint fingerprint;
};

struct StoreSeed {
  int32_t readTerms = 1;
  int32_t autorun = 0;
  int32_t updateInterval = 10;
  std::string updateMetric = "minutes";
  std::vector<SeedSite> sites;
  int32_t checkForChanges = 0;
};

inline void SeedStore(const std::filesystem::path& file, const StoreSeed& seed) {
  RegistryStore store(file);
  MonitorSettings settings;
  settings.ReadTerms = seed.readTerms;
  settings.Autorun = seed.autorun;
  settings.UpdateInterval = seed.updateInterval;
  settings.UpdateMetric.Set(seed.updateMetric);
  settings.CheckForChanges = seed.checkForChanges;
  SaveSettings(store, settings);
  SiteList table;
  for (const SeedSite& site : seed.sites) table.AppendRow(site.address, site.status, site.fingerprint);
  SaveSites(store, table);
}

// What the store holds: the settings as the next start loads them, and every
// stored site as written (the next start keeps only a "CHANGED" status).
struct StoredState {
  int32_t readTerms = 0;
  int32_t autorun = 0;
  std::vector<SeedSite> sites;
};

inline StoredState ReadStore(const std::filesystem::path& file) {
  RegistryStore store(file);
  MonitorSettings settings;
  SiteList table;
  LoadSettings(store, settings, table);
  StoredState state;
  state.readTerms = settings.ReadTerms.load();
  state.autorun = settings.Autorun.load();
  const std::string root = kRegistryRoot;
  const uint32_t count = store.ReadDword(root + "\\Settings", "NumSites").value_or(0);
  for (uint32_t position = 0; position < count; ++position) {
    const std::string key = root + "\\Site" + std::to_string(position);
    const auto value = [&](const char* name) { return store.ReadDword(key, name).value_or(0); };
    state.sites.push_back({store.ReadText(key, "URL").value_or(""),
                           store.ReadText(key, "Status").value_or(""),
                           {value("C1"), value("C2"), value("C3"), value("C4")}});
  }
  return state;
}

// Keeps the check cycle inside its first pause until the stop is requested,
// so that a test of the window runs without a pass in the background.
inline void ParkUntilStop(TestClock& clock, const std::atomic<bool>& stopRequested) {
  clock.SetOnPause([&stopRequested](uint32_t) {
    while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// A window's environment for an in-process test: the given store, its check
// cycle on the given clock, loopback reference hosts that never answer, and
// the given product title.
inline MonitorDlgEnvironment InProcessWindowEnv(const std::filesystem::path& store, TestClock& cycleClock,
                                                std::string title = "Ridge Sentinel") {
  MonitorDlgEnvironment env;
  env.storePath = store;
  env.stateHome = store.parent_path() / "state";
  env.arguments = {"ridge-sentinel"};
  env.programPath = "/opt/ridge/bin/ridge-sentinel";
  env.net.clock = &cycleClock;
  env.net.referenceHost1 = env.net.referenceHost2 = "127.0.0.1:1";
  env.loadBranding = [title = std::move(title)](BrandingBlock& branding) {
    branding = BrandingBlock{};
    branding.productTitle = title;
    return BrandingStatus::Ok;
  };
  return env;
}

// A window under test with the program that owns it, used as the window:
// reset() ends the program, its parts and the window in their order.
class WindowProgram {
 public:
  WindowProgram() = default;
  explicit WindowProgram(MonitorDlgEnvironment env)
      : m_program(std::make_unique<MonitorProgram>(std::move(env))) {}

  CMonitorDlg* get() const { return m_program ? m_program->window.get() : nullptr; }
  CMonitorDlg* operator->() const { return get(); }
  CMonitorDlg& operator*() const { return *get(); }
  explicit operator bool() const { return m_program != nullptr; }
  void reset() { m_program.reset(); }
  MonitorProgram& program() const { return *m_program; }

 private:
  std::unique_ptr<MonitorProgram> m_program;
};

}  // namespace rs::test
