// The check of rows with filters, through the engine's text filter
// interface, on the test clock against pages on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cycle_parts.h"
#include "engine/fetch.h"
#include "engine/site_text_filter.h"
#include "http_server.h"

namespace rs {
namespace {

using test::LoopbackHttpServer;

// Keeps the text before the first '|' for the filter "before-bar"; sets
// any other filters aside.
class BarFilter final : public SiteTextFilter {
 public:
  Outcome Filter(std::string_view body, const SiteFilterTexts& filters) const override {
    ++calls;
    Outcome outcome;
    if (filters.only != "before-bar") {
      outcome.setAside = "cannot use " + filters.only;
      return outcome;
    }
    outcome.used = true;
    outcome.text = std::string(body.substr(0, body.find('|')));
    return outcome;
  }
  mutable std::atomic<int> calls = 0;
};

SiteFingerprint FingerprintOf(std::string_view text) {
  SiteFingerprint fingerprint;
  ComputeFingerprint(text, fingerprint);
  return fingerprint;
}

// Passes over one page whose part after the bar moves at every pass; the
// statuses of every row are taken at the end of each pass.
struct MovingPage : test::CycleParts {
  explicit MovingPage(int passCount) {
    server.server().Get(R"(/page\d?)", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(Body(pass.load()), "text/html");
    });
    EXPECT_TRUE(server.Start());
    net.referenceHost1 = net.referenceHost2 = "127.0.0.1:" + std::to_string(server.port());
    net.textFilter = &filter;
    settings.CheckForChanges = 1;
    settings.UpdateInterval = 0;
    settings.ShowAdvert = 1;
    hooks.refreshAdvert = [this, passCount] {
      std::vector<std::string> now;
      for (int row = 0; row < table.RowCount(); ++row) now.push_back(table.ReadRow(row).status.substr(0, 2));
      statuses.push_back(now);
      if (++pass == passCount) state.stopRequested = true;
    };
  }

  static std::string Body(int at) { return "<p>stable</p>|<p>moving " + std::to_string(at) + "</p>"; }
  // Statuses go by address: each row reads a page of its own.
  std::string Address(int n = 0) const { return server.BaseUrl() + "/page" + std::to_string(n); }

  LoopbackHttpServer server;
  BarFilter filter;
  std::atomic<int> pass = 0;
  std::vector<std::vector<std::string>> statuses;
};

TEST(FilteredCheck, ARowWithFiltersIsFingerprintedOverTheTextTheyLeave) {
  MovingPage run(3);
  run.table.AppendRow(run.Address(), "", {});
  const int filtered = run.table.AppendRow(run.Address(1), "", {});
  run.table.SetFilters(filtered, {"before-bar", "", ""});
  run.RunCycle();

  // The whole page moves; the part the filters leave does not.
  using Statuses = std::vector<std::vector<std::string>>;
  EXPECT_EQ(run.statuses, (Statuses{{"OK", "OK"}, {"CH", "OK"}, {"CH", "OK"}}));
  // Taken over every byte of the text: a last part word is filled with
  // zero bytes.
  EXPECT_EQ(run.table.ReadRow(filtered).fingerprint->Get(),
            FingerprintOf(std::string("<p>stable</p>\0\0\0", 16)));
  EXPECT_EQ(run.table.ReadRow(0).fingerprint->Get(), FingerprintOf(MovingPage::Body(1)));
  EXPECT_EQ(run.table.FilterNote(filtered), "");
  // Only the filtered row's reads go through the filter: three passes, and
  // the two reads that confirm nothing changed are never needed.
  EXPECT_EQ(run.filter.calls, 3);
}

TEST(FilteredCheck, FiltersThatCannotBeUsedLeaveTheWholePageAndANote) {
  MovingPage run(2);
  const int row = run.table.AppendRow(run.Address(), "", {});
  run.table.SetFilters(row, {"div[", "", ""});
  run.RunCycle();

  using Statuses = std::vector<std::vector<std::string>>;
  EXPECT_EQ(run.statuses, (Statuses{{"OK"}, {"CH"}}));
  EXPECT_EQ(run.table.ReadRow(row).fingerprint->Get(), FingerprintOf(MovingPage::Body(1)));
  EXPECT_EQ(run.table.FilterNote(row), "cannot use div[");
}

// No text filter at all: rows with filters are read whole, with no note.
TEST(FilteredCheck, WithoutATextFilterEveryPageIsReadWhole) {
  MovingPage run(1);
  run.net.textFilter = nullptr;
  const int row = run.table.AppendRow(run.Address(), "", {});
  run.table.SetFilters(row, {"before-bar", "", ""});
  run.RunCycle();
  EXPECT_EQ(run.table.ReadRow(row).fingerprint->Get(), FingerprintOf(MovingPage::Body(0)));
  EXPECT_EQ(run.table.FilterNote(row), "");
}

}  // namespace
}  // namespace rs
