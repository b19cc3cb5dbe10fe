#pragma once

// What the pass benchmarks share: the steady page, the clock that ends a pass
// at its first pause, and the plain libcurl loop they are measured against.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "engine/alert_sink.h"
#include "engine/check_cycle.h"
#include "engine/engine_state.h"
#include "engine/fetch.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "settings/settings_record.h"

namespace rs::bench {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

// A steady page of a few KiB.
inline std::string SteadyPage() {
  std::string page = "<html><head><title>Steady</title></head><body>";
  while (page.size() < 4000) page += "<p>The same paragraph on every read of every page.</p>";
  page += "</body></html>";
  return page;
}

class NoBoxes final : public MessageBoxes {
 public:
  MessageAnswer Show(const std::string&, MessageButtons, MessageIcon, MessageAnswer) override {
    return MessageAnswer::Ok;
  }
};

// Real time, except that the first pause (the interval wait after the pass)
// marks the end of the pass and asks the cycle to stop.
class PassEndClock final : public Clock {
 public:
  explicit PassEndClock(EngineState& state) : m_state(state) {}
  int64_t NowSeconds() override { return RealClock().NowSeconds(); }
  TimeOfDay LocalTimeOfDay() override { return RealClock().LocalTimeOfDay(); }
  void Pause(uint32_t) override {
    if (m_end == SteadyClock::time_point{}) m_end = SteadyClock::now();
    m_state.stopRequested = true;
  }
  SteadyClock::time_point end() const { return m_end; }

 private:
  EngineState& m_state;
  SteadyClock::time_point m_end{};
};

// Everything one pass of the check cycle works with: no advert wait, changes
// checked, reference hosts on loopback, the pass ending at its first pause.
struct PassContext {
  EngineState state;
  MonitorSettings settings;
  NullAlertSink alerts;
  NoBoxes boxes;
  PassEndClock clock{state};
  NetContext net;

  PassContext() {
    settings.ShowAdvert = 0;
    settings.CheckForChanges = 1;
    net.clock = &clock;
    net.referenceHost1 = "127.0.0.1";
    net.referenceHost2 = "127.0.0.1";
  }
  std::unique_ptr<CheckCycle> Cycle(SiteTable& table, CheckCycleHooks hooks = {}) {
    return std::make_unique<CheckCycle>(table, state, settings, alerts, boxes, net, std::move(hooks));
  }
};

inline size_t KeepBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A plain sequential libcurl loop (a new handle per fetch) sending the same
// request the pass sends (user agent and the two no-cache headers), so that
// the server does the same work for both; the header list is built once,
// outside the timed loop. Answers the wall time; `bytes` grows by the
// bodies read.
inline double CurlLoop(std::span<const std::string> urls, size_t& bytes) {
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  const auto start = SteadyClock::now();
  for (const std::string& url : urls) {
    body.clear();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kFetchUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    bytes += body.size();
  }
  const double seconds = Seconds(SteadyClock::now() - start).count();
  curl_slist_free_all(headers);
  return seconds;
}

}  // namespace rs::bench
