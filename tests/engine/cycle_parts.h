#pragma once

#include <string>
#include <vector>

#include "engine/check_cycle.h"
#include "engine/site_list.h"
#include "recording_alert_sink.h"
#include "recording_boxes.h"
#include "settings/settings_record.h"
#include "test_clock.h"

namespace rs::test {

// What a check cycle is built from: the test clock, no advert, short
// time-outs and reference hosts on loopback, never the real ones. Rows are
// checked one after the other, the order and timing that the tests of a
// row's check describe; the tests of checks at once set their own number.
struct CycleParts {
  CycleParts() {
    settings.ParallelChecks = 1;
    settings.ShowAdvert = 0;
    state.firstAdvertLoadPending = false;
    net.clock = &clock;
    net.connectTimeoutSeconds = 2;
    net.stallTimeoutSeconds = 2;
    net.referenceHost1 = "127.0.0.1";
    net.referenceHost2 = "127.0.0.1";
  }

  // Runs the thread body on the calling thread until a stop is seen.
  void RunCycle() {
    CheckCycle cycle(table, state, settings, alerts, boxes, net, hooks);
    cycle.Run();
  }

  SiteList table;
  EngineState state;
  MonitorSettings settings;
  RecordingAlertSink alerts;
  RecordingBoxes boxes;
  TestClock clock;
  NetContext net;
  CheckCycleHooks hooks;
};

}  // namespace rs::test
