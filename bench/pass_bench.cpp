// One pass of the check cycle over 2,000 rows against a local HTTP server,
// beside a plain sequential libcurl loop (a new handle per fetch) over the
// same 2,000 addresses, asking for them with the same request headers.
// Prints both times and their ratio; the pass should take no more than 1.2
// times the loop.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/check_cycle.h"
#include "engine/fetch.h"
#include "engine/memory_site_table.h"
#include "platform/internet_client.h"
#include "settings/monitor_settings.h"

namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRows = 2000;
// Rounds after one warm-up round that is not counted.
constexpr int kRounds = 15;
constexpr double kAllowedRatio = 1.2;

class NoBoxes final : public rs::MessageBoxes {
 public:
  rs::MessageAnswer Show(const std::string&, rs::MessageButtons, rs::MessageIcon,
                         rs::MessageAnswer) override {
    return rs::MessageAnswer::Ok;
  }
};

// Real time, except that the first pause (the interval wait after the pass)
// marks the end of the pass and asks the cycle to stop.
class PassEndClock final : public rs::Clock {
 public:
  explicit PassEndClock(rs::EngineState& state) : m_state(state) {}
  int64_t NowSeconds() override { return rs::RealClock().NowSeconds(); }
  rs::TimeOfDay LocalTimeOfDay() override { return rs::RealClock().LocalTimeOfDay(); }
  void Pause(uint32_t) override {
    if (m_end == SteadyClock::time_point{}) m_end = SteadyClock::now();
    m_state.stopRequested = true;
  }
  SteadyClock::time_point end() const { return m_end; }

 private:
  rs::EngineState& m_state;
  SteadyClock::time_point m_end{};
};

size_t Keep(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The same request the pass sends (user agent and the two no-cache
// headers), so that the server does the same work for both; the header list
// is built once, outside the timed loop.
double CurlLoop(std::span<const std::string> urls, size_t& bytes) {
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  const auto start = SteadyClock::now();
  for (const std::string& url : urls) {
    body.clear();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, rs::kFetchUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    bytes += body.size();
  }
  const double seconds = Seconds(SteadyClock::now() - start).count();
  curl_slist_free_all(headers);
  return seconds;
}

// The page fetch alone, as the pass calls it, with no table or transitions.
double FetchLoop(std::span<const std::string> urls) {
  rs::NetContext net;
  net.clock = &rs::RealClock();
  const auto start = SteadyClock::now();
  for (const std::string& url : urls) {
    rs::SiteFingerprint fingerprint;
    rs::FetchPage(net, url, fingerprint);
  }
  return Seconds(SteadyClock::now() - start).count();
}

double CyclePass(const std::vector<std::string>& urls, int& okRows) {
  rs::MemorySiteTable table;
  for (const std::string& url : urls) table.AppendRow(url, "", {});
  rs::EngineState state;
  rs::MonitorSettings settings;
  settings.ShowAdvert = 0;
  settings.CheckForChanges = 1;
  rs::NullAlertSink alerts;
  NoBoxes boxes;
  PassEndClock clock(state);
  rs::NetContext net;
  net.clock = &clock;
  net.referenceHost1 = "127.0.0.1";
  net.referenceHost2 = "127.0.0.1";
  rs::CheckCycle cycle(table, state, settings, alerts, boxes, net, {});

  const auto start = SteadyClock::now();
  cycle.Run();
  const double seconds = Seconds(clock.end() - start).count();
  okRows = 0;
  for (int row = 0; row < table.RowCount(); ++row) {
    if (table.ReadRow(row).status.compare(0, 3, "OK ") == 0) ++okRows;
  }
  return seconds;
}

}  // namespace

int main() {
  rs::InitInternet();
  // A steady page of a few KiB.
  std::string page = "<html><head><title>Steady</title></head><body>";
  while (page.size() < 4000) page += "<p>The same paragraph on every read of every page.</p>";
  page += "</body></html>";

  httplib::Server server;
  server.Get(R"(/page/\d+)", [&page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "pass_bench: cannot bind a port on 127.0.0.1\n");
    return 1;
  }
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::string> urls;
  for (int i = 0; i < kRows; ++i) {
    urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/page/" + std::to_string(i));
  }

  // Each round times the two loops in halves around the pass: both loops
  // over the first half of the addresses, the pass, then both loops over
  // the second half in the opposite order (odd rounds swap the two loops).
  // Load that rises or falls during a round then weighs on the pass and on
  // the loops alike, so each round's ratio is a fair one, and their median
  // is the figure; the best time of each is printed beside it. Round 0 warms
  // up the server's threads and the allocator and is not counted.
  const std::span<const std::string> all(urls);
  const std::span<const std::string> firstHalf = all.first(all.size() / 2);
  const std::span<const std::string> secondHalf = all.subspan(all.size() / 2);
  double bestLoop = 1e9;
  double bestFetch = 1e9;
  double bestPass = 1e9;
  std::vector<double> ratios;
  bool complete = true;
  for (int round = 0; round <= kRounds; ++round) {
    size_t bytes = 0;
    double loop = 0;
    double fetch = 0;
    int okRows = 0;
    if (round % 2 == 0) {
      loop += CurlLoop(firstHalf, bytes);
      fetch += FetchLoop(firstHalf);
    } else {
      fetch += FetchLoop(firstHalf);
      loop += CurlLoop(firstHalf, bytes);
    }
    const double pass = CyclePass(urls, okRows);
    if (round % 2 == 0) {
      fetch += FetchLoop(secondHalf);
      loop += CurlLoop(secondHalf, bytes);
    } else {
      loop += CurlLoop(secondHalf, bytes);
      fetch += FetchLoop(secondHalf);
    }
    complete = complete && okRows == kRows && bytes == page.size() * kRows;
    if (round == 0) continue;
    std::printf("round %d: curl loop %.3f s, FetchPage loop %.3f s, check pass %.3f s, ratio %.2f\n", round,
                loop, fetch, pass, pass / loop);
    bestLoop = std::min(bestLoop, loop);
    bestFetch = std::min(bestFetch, fetch);
    bestPass = std::min(bestPass, pass);
    ratios.push_back(pass / loop);
  }
  server.stop();
  serving.join();

  std::sort(ratios.begin(), ratios.end());
  const double ratio = ratios[ratios.size() / 2];
  std::printf("%d rows, best of %d rounds: curl loop %.3f s, FetchPage loop %.3f s, check pass %.3f s\n",
              kRows, kRounds, bestLoop, bestFetch, bestPass);
  std::printf("check pass / curl loop: %.2f, median of the rounds (best times: %.2f; allowed %.2f)\n", ratio,
              bestPass / bestLoop, kAllowedRatio);
  if (!complete) {
    std::printf("not every fetch read the page, or not every row became OK\n");
    return 1;
  }
  return ratio <= kAllowedRatio ? 0 : 1;
}
