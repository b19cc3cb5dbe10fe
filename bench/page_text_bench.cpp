// The two costs of keeping page texts:
// 1. the text of a 1 MiB HTML page beside fetching that page from loopback
//    (FetchPage, as the check cycle reads it), both as CPU of the thread
//    that does the work; the text should cost no more than the fetch;
// 2. the line diff of two 2 MiB texts that differ in a few lines, in wall
//    time; it should take under 100 ms.
// Best of several rounds each, so that the machine's other load counts least.
#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/fetch.h"
#include "pagetext/line_diff.h"
#include "pagetext/page_text.h"
#include "thread_cpu.h"

namespace {

constexpr int kRounds = 5;
constexpr int kReadsPerRound = 20;

using rs::bench::ThreadCpuSeconds;

// A page of about `bytes` bytes in the shape of a shop's catalogue: nested
// blocks, links, entities, an inline script and style.
std::string CataloguePage(std::size_t bytes) {
  std::string page =
      "<!DOCTYPE html><html><head><title>Catalogue</title><style>.item { margin: 0 }</style>"
      "<script>window.tracking = { id: 42 };</script></head><body><div id=\"main\">";
  for (int item = 0; page.size() < bytes; ++item) {
    page += "<div class=\"item\"><h2><a href=\"/item/" + std::to_string(item) + "\">Item " +
            std::to_string(item) +
            "</a></h2><p>A fine thing &amp; its   description, caf&eacute; style &#8212; number " +
            std::to_string(item) + ".</p><ul><li>Price: " + std::to_string(item % 97) +
            "&nbsp;EUR</li><li>In stock</li></ul><!-- item end --></div>\n";
  }
  page += "</div></body></html>";
  return page;
}

// A text of about `bytes` bytes in lines of readable length.
std::string LongText(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text +=
        "Line " + std::to_string(line) + " of the page text, with words enough to look like a paragraph.\n";
  }
  return text;
}

}  // namespace

int main() {
  const std::string page = CataloguePage(1024 * 1024);
  httplib::Server server;
  server.Get("/page", [&page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind a loopback port\n");
    return 1;
  }
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  rs::NetContext net;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/page";
  double bestFetch = 1e9;
  double bestText = 1e9;
  std::size_t textBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    double start = ThreadCpuSeconds();
    for (int i = 0; i < kReadsPerRound; ++i) {
      rs::SiteFingerprint fingerprint;
      if (rs::FetchPage(net, address, fingerprint) != rs::FetchOk) {
        std::fprintf(stderr, "the page was not read\n");
        return 1;
      }
    }
    bestFetch = std::min(bestFetch, (ThreadCpuSeconds() - start) / kReadsPerRound);
    start = ThreadCpuSeconds();
    for (int i = 0; i < kReadsPerRound; ++i) textBytes = rs::PageText(page).size();
    bestText = std::min(bestText, (ThreadCpuSeconds() - start) / kReadsPerRound);
  }
  server.stop();
  serving.join();
  std::printf(
      "1 MiB page (%zu bytes, %zu bytes of text): fetch %.2f ms CPU, text %.2f ms CPU, text/fetch %.2f\n",
      page.size(), textBytes, bestFetch * 1e3, bestText * 1e3, bestText / bestFetch);

  const std::string before = LongText(2 * 1024 * 1024);
  std::string after = before;
  for (const char* line : {"Line 100 ", "Line 9000 ", "Line 20000 "}) {
    const std::size_t at = after.find(line);
    after.insert(at, "A new line in the middle of the page.\n");
  }
  after.replace(after.find("Line 15000 "), 10, "Line 15000, changed");
  double bestDiff = 1e9;
  std::size_t hunks = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    hunks = rs::DiffLines(before, after).hunks.size();
    bestDiff =
        std::min(bestDiff, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("diff of two 2 MiB texts (%zu lines, 4 lines differ): %.2f ms, %zu hunks\n",
              rs::SplitLines(before).size(), bestDiff * 1e3, hunks);
  return 0;
}
