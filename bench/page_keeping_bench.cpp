// What keeping page texts costs a check pass, beside the plain libcurl loop
// over the same 2,000 addresses:
// 1. a pass over 2,000 pages that differ on every read, default settings
//    ("Check sites for changes" off): nothing is to be kept, so the pass
//    should take no more than 1.15 times the loop;
// 2. the first pass over 2,000 new sites with "Check sites for changes"
//    on: every first read is extracted and written to the cache, within
//    1.5 times the loop.
// The keepPage hook is wired as the program wires it, to a store in a
// fresh cache folder; the store writes the texts on a thread of its own,
// and the time until the last one is written is printed beside the pass. Each round times the loop in halves
// around the pass, so that load which rises or falls weighs on both alike; the median of the rounds' ratios
// is the figure.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/site_list.h"
#include "commands/page_text_commands.h"
#include "pagetext/page_text_store.h"
#include "pass_bench_support.h"
#include "platform/internet_client.h"

namespace {

using rs::bench::CurlLoop;
using rs::bench::Seconds;
using rs::bench::SteadyClock;

constexpr int kRows = 2000;
constexpr int kRounds = 9;

struct Scenario {
  const char* what;
  int checkForChanges;
  bool newSites;
  double allowed;
};

// One pass over the table as the program runs it, texts kept in `cache`.
double Pass(rs::SiteList& table, const std::filesystem::path& cache, int checkForChanges, int& okRows,
            int& kept, double& written) {
  rs::bench::PassContext context;
  context.settings.CheckForChanges = checkForChanges;
  rs::PageTextStore store(cache, context.clock);
  rs::CheckCycleHooks hooks;
  std::atomic<int> keptCount{0};
  hooks.keepPage = [&](const std::string& address, const rs::SiteFingerprint& fingerprint,
                       std::string_view body, std::string_view contentType, bool confirmedChange) {
    ++keptCount;
    rs::KeepPageOfListedSite(table, store, address, fingerprint, body, contentType, confirmedChange);
  };
  const auto cycle = context.Cycle(table, std::move(hooks));
  const auto start = SteadyClock::now();
  cycle->Run();
  const double seconds = Seconds(context.clock.end() - start).count();
  // The texts are written on the store's own thread; a read waits for them.
  store.Read(std::string());
  written = Seconds(SteadyClock::now() - start).count();
  okRows = 0;
  for (int row = 0; row < table.RowCount(); ++row) {
    if (table.ReadRow(row).status.compare(0, 3, "OK ") == 0) ++okRows;
  }
  kept = keptCount;
  return seconds;
}

std::filesystem::path MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "page-keeping-bench-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

}  // namespace

int main() {
  rs::InitInternet();
  const std::string page = rs::bench::SteadyPage();
  std::atomic<long> served{0};
  httplib::Server server;
  // The page differs on every read: a counter at its end.
  server.Get(R"(/page/\d+)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page + "<p>read " + std::to_string(++served) + "</p>", "text/html; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page_keeping_bench: cannot bind a port on 127.0.0.1\n");
    return 1;
  }
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::filesystem::path folder = MakeFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "page_keeping_bench: cannot make a temporary folder\n");
    return 1;
  }

  std::vector<std::string> urls;
  for (int i = 0; i < kRows; ++i)
    urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/page/" + std::to_string(i));
  const std::span<const std::string> all(urls);
  const std::span<const std::string> firstHalf = all.first(all.size() / 2);
  const std::span<const std::string> secondHalf = all.subspan(all.size() / 2);

  bool allWithin = true;
  for (const Scenario& scenario :
       {Scenario{"pages that differ on every read, default settings", 0, false, 1.15},
        Scenario{"first pass over new sites, \"Check sites for changes\" on", 1, true, 1.5}}) {
    rs::SiteList table;
    for (const std::string& url : urls) table.AppendRow(url, "", {});
    std::vector<double> ratios;
    std::vector<double> writtenRatios;
    double bestLoop = 1e9;
    double bestPass = 1e9;
    bool complete = true;
    int keptInPass = 0;
    for (int round = 0; round <= kRounds; ++round) {
      const std::filesystem::path cache =
          folder / ("round-" + std::to_string(round) + "-" + std::to_string(scenario.checkForChanges));
      if (scenario.newSites) {
        // New sites: no fingerprint yet, and no texts in the cache.
        for (int row = 0; row < table.RowCount(); ++row) table.ReadRow(row).fingerprint->Set({});
      }
      size_t bytes = 0;
      double loop = round % 2 == 0 ? CurlLoop(firstHalf, bytes) : 0;
      int okRows = 0;
      int kept = 0;
      double written = 0;
      const double pass = Pass(table, cache, scenario.checkForChanges, okRows, kept, written);
      loop += CurlLoop(secondHalf, bytes);
      if (round % 2 != 0) loop += CurlLoop(firstHalf, bytes);
      std::filesystem::remove_all(cache);
      // Round 0 warms up, and gives the steady scenario its fingerprints.
      if (round == 0) continue;
      complete = complete && okRows == kRows;
      keptInPass = kept;
      std::printf(
          "%s, round %d: curl loop %.3f s, check pass %.3f s, ratio %.2f, %d texts kept, all written "
          "%.3f s after the pass began (ratio %.2f)\n",
          scenario.what, round, loop, pass, pass / loop, kept, written, written / loop);
      writtenRatios.push_back(written / loop);
      bestLoop = std::min(bestLoop, loop);
      bestPass = std::min(bestPass, pass);
      ratios.push_back(pass / loop);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(writtenRatios.begin(), writtenRatios.end());
    const double ratio = ratios[ratios.size() / 2];
    const bool within = complete && ratio <= scenario.allowed;
    allWithin = allWithin && within;
    std::printf("%s: %d rows, best curl loop %.3f s, best check pass %.3f s, %d texts kept per pass\n",
                scenario.what, kRows, bestLoop, bestPass, keptInPass);
    std::printf("%s: check pass / curl loop %.2f, median of %d rounds (allowed %.2f)%s\n", scenario.what,
                ratio, kRounds, scenario.allowed, complete ? "" : "; not every row became OK");
    std::printf("%s: texts all written / curl loop %.2f, median of %d rounds\n", scenario.what,
                writtenRatios[writtenRatios.size() / 2], kRounds);
  }
  server.stop();
  serving.join();
  std::filesystem::remove_all(folder);
  return allWithin ? 0 : 1;
}
