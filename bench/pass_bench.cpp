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
#include "engine/site_list.h"
#include "pass_bench_support.h"
#include "platform/internet_client.h"
#include "settings/settings_record.h"

namespace {

using rs::bench::CurlLoop;
using rs::bench::Seconds;
using rs::bench::SteadyClock;

constexpr int kRows = 2000;
// Rounds after one warm-up round that is not counted.
constexpr int kRounds = 15;
constexpr double kAllowedRatio = 1.2;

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
  rs::SiteList table;
  for (const std::string& url : urls) table.AppendRow(url, "", {});
  rs::bench::PassContext context;
  const auto cycle = context.Cycle(table);

  const auto start = SteadyClock::now();
  cycle->Run();
  const double seconds = Seconds(context.clock.end() - start).count();
  okRows = 0;
  for (int row = 0; row < table.RowCount(); ++row) {
    if (table.ReadRow(row).status.compare(0, 3, "OK ") == 0) ++okRows;
  }
  return seconds;
}

}  // namespace

int main() {
  rs::InitInternet();
  const std::string page = rs::bench::SteadyPage();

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
