// Passes of the check cycle over pages that move where nobody cares (a
// clock, an advert, an "Updated" line), read through the page filter, on
// the test clock against pages on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cycle_parts.h"
#include "http_server.h"
#include "pagetext/filtered_page_reader.h"
#include "pagetext/page_text.h"

namespace rs {
namespace {

using test::LoopbackHttpServer;

// The page at pass n. Its clock, advert and "Updated" line move at every
// pass; its prices move only when `pricesFrom` is reached.
std::string Page(const std::string& kind, int pass, int pricesFrom) {
  const std::string n = std::to_string(pass);
  std::string body = "<html><body><h1>Shop</h1>";
  if (kind == "clock") body += "<div id=\"clock\">12:00:0" + n + "</div>";
  body += "<div id=\"main\"><p>Apples " + std::string(pass >= pricesFrom ? "4" : "3") + "</p>";
  if (kind == "advert") body += "<div class=\"advert\">Offer " + n + "</div>";
  if (kind == "updated") body += "<p>Updated " + n + " minutes ago</p>";
  // A line on which a pattern backtracks without end.
  if (kind == "costly") body += "<pre>" + std::string(24, 'a') + "!d</pre>";
  return body + "</div></body></html>";
}

struct Row {
  std::string kind;
  SiteFilterTexts filters;
  int pricesFrom;  // the pass from which the watched part moves; 99 for never
};

// Runs the passes over one row per case and answers each row's status (its
// first two letters) after every pass.
std::vector<std::string> StatusesOverPasses(
    const std::vector<Row>& rows, int passes,
    const std::function<void(test::CycleParts&, int pass)>& between = {},
    const std::function<void(test::CycleParts&)>& prepare = {}) {
  test::CycleParts parts;
  FilteredPageReader reader;
  LoopbackHttpServer server;
  std::atomic<int> pass = 0;
  server.server().Get(R"(/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    const Row& row = rows.at(std::stoul(request.matches[1]));
    response.set_content(Page(row.kind, pass.load(), row.pricesFrom), "text/html");
  });
  EXPECT_TRUE(server.Start());
  parts.net.referenceHost1 = parts.net.referenceHost2 = "127.0.0.1:" + std::to_string(server.port());
  parts.net.textFilter = &reader;
  parts.settings.CheckForChanges = 1;
  parts.settings.UpdateInterval = 0;
  parts.settings.ShowAdvert = 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    parts.table.Load({{server.BaseUrl() + "/" + std::to_string(i), "", {}, rows[i].filters}});
  }
  std::vector<std::string> statuses(rows.size());
  parts.hooks.refreshAdvert = [&] {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!statuses[i].empty()) statuses[i] += ' ';
      statuses[i] += parts.table.ReadRow(static_cast<int>(i)).status.substr(0, 2);
    }
    if (++pass == passes) parts.state.stopRequested = true;
    if (between) between(parts, pass);
  };
  if (prepare) prepare(parts);
  parts.RunCycle();
  return statuses;
}

TEST(FilteredPasses, PagesThatMoveOutsideTheWatchedPartReadOkOnlyWithFilters) {
  const SiteFilterTexts none;
  const std::vector<Row> rows = {
      {"clock", none, 99},
      {"clock", {"#main", "", ""}, 99},
      {"clock", {"//div[@id='main']", "", ""}, 99},
      {"advert", none, 99},
      {"advert", {"", ".advert", ""}, 99},
      {"updated", none, 99},
      {"updated", {"", "", "^Updated \\d+ minutes ago$"}, 99},
      // A change inside the watched part is a change.
      {"clock", {"#main", "", ""}, 2},
      {"advert", {"", "div.advert", ""}, 2},
      {"updated", {"", "", "^Updated"}, 2},
  };
  const std::vector<std::string> expected = {
      "OK CH CH CH", "OK OK OK OK", "OK OK OK OK", "OK CH CH CH", "OK OK OK OK",
      "OK CH CH CH", "OK OK OK OK", "OK OK CH CH", "OK OK CH CH", "OK OK CH CH",
  };
  EXPECT_EQ(StatusesOverPasses(rows, 4), expected);
}

// A filter edit starts the row over: the read after it is the row's new
// fingerprint, not a change, though the filters leave other text than
// before.
TEST(FilteredPasses, AFilterEditRebasesTheRow) {
  const std::vector<Row> rows = {{"clock", {"#main", "", ""}, 99}};
  const auto widen = [](test::CycleParts& parts, int pass) {
    if (pass == 2) parts.table.SetFilters(0, {"h1, #main", "", ""});
  };
  EXPECT_EQ(StatusesOverPasses(rows, 4, widen), (std::vector<std::string>{"OK OK OK OK"}));
  // Without the re-basing the wider text would read as a change.
  const auto widenKeepingTheFingerprint = [](test::CycleParts& parts, int pass) {
    if (pass != 2) return;
    const SiteFingerprint kept = parts.table.ReadRow(0).fingerprint->Get();
    parts.table.SetFilters(0, {"h1, #main", "", ""});
    parts.table.ReadRow(0).fingerprint->Set(kept);
  };
  EXPECT_EQ(StatusesOverPasses(rows, 4, widenKeepingTheFingerprint),
            (std::vector<std::string>{"OK OK CH CH"}));
}

// What a filtered row keeps of a read is the text its filters leave, so
// that a change it shows is one of the watched part.
TEST(FilteredPasses, AFilteredRowKeepsTheTextItWatches) {
  std::vector<std::pair<std::string, bool>> kept;
  const auto keep = [&](test::CycleParts& parts) {
    parts.hooks.keepPage = [&](const std::string&, const SiteFingerprint&, std::string_view page,
                               std::string_view contentType, bool change) {
      kept.emplace_back(PageText(page, contentType), change);
    };
  };
  const std::vector<Row> rows = {{"clock", {"#main", "", ""}, 1}};
  EXPECT_EQ(StatusesOverPasses(rows, 2, {}, keep), (std::vector<std::string>{"OK CH"}));
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, bool>>{{"Apples 3", false}, {"Apples 4", true}}));
}

// A stored expression that cannot be used never stops the row: it is read as
// a whole page, and its note says which expression was set aside and why.
TEST(FilteredPasses, ABrokenStoredExpressionIsSetAsideAndNamed) {
  std::string note;
  const std::vector<Row> rows = {{"clock", {"#main", "", "(unclosed"}, 99}};
  const auto look = [&](test::CycleParts& parts, int) { note = parts.table.FilterNote(0); };
  EXPECT_EQ(StatusesOverPasses(rows, 2, look), (std::vector<std::string>{"OK CH"}));
  EXPECT_EQ(note.rfind("Filter \"(unclosed\" set aside (", 0), 0u) << note;
  EXPECT_TRUE(note.ends_with("): the whole page is checked")) << note;
}

// An expression that this page makes too costly does nothing on it; the
// other filters still apply, and the row's note names the expression.
TEST(FilteredPasses, AnExpressionThePageMakesTooCostlyIsSetAsideThere) {
  std::string note;
  const std::vector<Row> rows = {{"costly", {"#main", "", "^(a|aa)+$|d$"}, 1}};
  const auto look = [&](test::CycleParts& parts, int) { note = parts.table.FilterNote(0); };
  EXPECT_EQ(StatusesOverPasses(rows, 2, look), (std::vector<std::string>{"OK CH"}));
  EXPECT_EQ(
      note,
      "Filter \"^(a|aa)+$|d$\" set aside (regular expression: match limit exceeded on this page): the other "
      "filters are applied");
}

}  // namespace
}  // namespace rs
