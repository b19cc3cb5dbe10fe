// What a row's filters cost per read: the filtered text of a 200 KB news
// page with three filters (Only the article, Ignore its adverts, IgnoreLines
// its "Updated" line) beside the page text extraction of the same page, as
// CPU of the thread doing the work. A filtered read should cost at most the
// extraction plus 20 %. Best of several rounds each, so that the machine's
// other load counts least.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "pagetext/page_filter.h"
#include "pagetext/page_text.h"
#include "thread_cpu.h"

namespace {

constexpr int kRounds = 15;
constexpr int kReadsPerRound = 20;

using rs::bench::ThreadCpuSeconds;

// The best CPU time per read of each, their rounds taken in turn so that a
// change in the machine's load falls on both alike.
template <typename First, typename Second>
std::pair<double, double> BestSecondsPerRead(First first, Second second) {
  double bestFirst = 1e9;
  double bestSecond = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    double start = ThreadCpuSeconds();
    for (int i = 0; i < kReadsPerRound; ++i) first();
    bestFirst = std::min(bestFirst, (ThreadCpuSeconds() - start) / kReadsPerRound);
    start = ThreadCpuSeconds();
    for (int i = 0; i < kReadsPerRound; ++i) second();
    bestSecond = std::min(bestSecond, (ThreadCpuSeconds() - start) / kReadsPerRound);
  }
  return {bestFirst, bestSecond};
}

}  // namespace

int main() {
  std::ifstream file(RS_BENCH_PAGE, std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (page.empty()) {
    std::fprintf(stderr, "cannot read %s\n", RS_BENCH_PAGE);
    return 1;
  }
  const rs::SiteFilters filters{"#content", ".ad", "^Updated "};
  rs::FilterProblem problem;
  const std::optional<rs::CompiledFilters> compiled = rs::CompiledFilters::Compile(filters, &problem);
  if (!compiled) {
    std::fprintf(stderr, "%s: %s\n", problem.expression.c_str(), problem.reason.c_str());
    return 1;
  }
  const rs::CompiledFilters::Result sample = compiled->Apply(page);
  std::size_t sink = 0;
  const auto [extraction, filtered] = BestSecondsPerRead([&] { sink += rs::PageText(page).size(); },
                                                         [&] { sink += compiled->Apply(page).text.size(); });
  const double ratio = filtered / extraction;
  std::printf("page: %zu bytes; filters: Only \"%s\", Ignore \"%s\", IgnoreLines \"%s\"\n", page.size(),
              filters.only.c_str(), filters.ignore.c_str(), filters.ignoreLines.c_str());
  std::printf("filtered text: %zu bytes (page text %zu), %d part watched, %d left out, %d line left out\n",
              sample.text.size(), rs::PageText(page).size(), sample.partsWatched, sample.partsLeftOut,
              sample.linesLeftOut);
  std::printf("extraction:    %8.3f ms CPU per read\n", extraction * 1e3);
  std::printf("filtered read: %8.3f ms CPU per read (%.0f %% of the extraction; the bound is 120 %%)\n",
              filtered * 1e3, ratio * 100);
  std::printf("%s\n", ratio <= 1.2 ? "within the bound" : "OVER THE BOUND");
  return sink == 0 ? 1 : 0;
}
