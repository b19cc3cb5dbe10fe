// A process whose check cycle is stuck in a table read that is never carried
// out (as when the UI thread does not answer), ended the way the main window
// ends it after its exit wait. A stop ends the cycle's pauses and transfers,
// not a table operation. Mode "keep": the cycle object stays alive; mode
// "destroy": it is destroyed while its thread still runs. Either way the
// process prints one line without flushing it and then ends through
// EndProcessNow(7).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "engine/check_cycle.h"
#include "engine/site_list.h"
#include "platform/internet_client.h"
#include "settings/settings_record.h"

namespace {

class NoBoxes final : public rs::MessageBoxes {
 public:
  rs::MessageAnswer Show(const std::string&, rs::MessageButtons, rs::MessageIcon,
                         rs::MessageAnswer) override {
    return rs::MessageAnswer::Ok;
  }
};

// One row, whose read never returns.
class UnansweredTable final : public rs::SiteTable {
 public:
  std::atomic<bool> reading{false};

  int RowCount() override { return 1; }
  rs::SiteRow ReadRow(int) override {
    reading = true;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  bool SetStatus(int, const std::string&, const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "keep";
  rs::InitInternet();

  UnansweredTable table;
  rs::EngineState state;
  rs::MonitorSettings settings;
  settings.ShowAdvert = 0;
  rs::NullAlertSink alerts;
  NoBoxes boxes;
  rs::NetContext net;
  net.referenceHost1 = "127.0.0.1";
  net.referenceHost2 = "127.0.0.1";

  auto cycle =
      std::make_unique<rs::CheckCycle>(table, state, settings, alerts, boxes, net, rs::CheckCycleHooks{});
  cycle->Start();

  for (int i = 0; i < 1000 && !table.reading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!table.reading) return 3;

  state.RequestStop();
  for (int i = 0; i < 20 && !state.checkerFinished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state.checkerFinished) return 4;  // the cycle was not stuck after all

  if (mode == "destroy") cycle.reset();
  std::printf("cycle still running\n");
  rs::EndProcessNow(7);
}
