// The text of a few real documents (tests/pagetext/data) beside `w3m -dump`
// of the same files: the CPU our extraction takes per document (best of
// several rounds) against the CPU of a w3m process (user and system time
// of the child, best of several runs). Extraction should cost at most a
// third of w3m's. Beside it, w3m's cost above its own start-up (the run over
// an empty page taken off), the stricter comparison.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pagetext/page_text.h"
#include "thread_cpu.h"

namespace {

constexpr int kRounds = 5;
constexpr int kExtractionsPerRound = 20;
constexpr double kRequiredRatio = 3.0;

using rs::bench::ThreadCpuSeconds;

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The CPU of one `w3m -dump` of the file, its output thrown away; negative
// when w3m cannot be run.
double W3mCpuSeconds(const std::string& file) {
  // The child must not write out what this process has buffered.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execlp("w3m", "w3m", "-dump", "-T", "text/html", "-O", "UTF-8", file.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

double BestW3mCpuSeconds(const std::string& file) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double w3m = W3mCpuSeconds(file);
    if (w3m < 0) return -1;
    best = std::min(best, w3m);
  }
  return best;
}

int main() {
  char empty[] = "/tmp/page-text-w3m-bench-XXXXXX.html";
  const int emptyFd = mkstemps(empty, 5);
  if (emptyFd < 0) return 1;
  close(emptyFd);
  const double startUp = BestW3mCpuSeconds(empty);
  unlink(empty);
  if (startUp < 0) {
    std::fprintf(stderr, "page_text_w3m_bench: w3m cannot be run (scripts/setup.sh installs it)\n");
    return 1;
  }
  std::printf("w3m -dump of an empty page: %.3f ms CPU\n", startUp * 1e3);
  bool allWithin = true;
  for (const char* name : {"zlib_how.html", "libxslt_pipes.html", "underscore_index.html"}) {
    const std::string file = std::string(RS_PAGE_DATA) + "/" + name;
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string page = read.str();
    if (page.empty()) {
      std::fprintf(stderr, "page_text_w3m_bench: cannot read %s\n", file.c_str());
      return 1;
    }
    double bestText = 1e9;
    std::size_t textBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double start = ThreadCpuSeconds();
      for (int i = 0; i < kExtractionsPerRound; ++i) textBytes = rs::PageText(page).size();
      bestText = std::min(bestText, (ThreadCpuSeconds() - start) / kExtractionsPerRound);
    }
    const double bestW3m = BestW3mCpuSeconds(file);
    if (bestW3m < 0) {
      std::fprintf(stderr, "page_text_w3m_bench: w3m cannot be run on %s\n", file.c_str());
      return 1;
    }
    const double ratio = bestW3m / bestText;
    allWithin = allWithin && ratio >= kRequiredRatio;
    std::printf(
        "%s (%zu bytes, %zu bytes of text): text %.3f ms CPU, w3m -dump %.3f ms CPU, w3m / text %.1f "
        "(at least %.1f); above w3m's start-up %.1f\n",
        name, page.size(), textBytes, bestText * 1e3, bestW3m * 1e3, ratio, kRequiredRatio,
        (bestW3m - startUp) / bestText);
  }
  return allWithin ? 0 : 1;
}
