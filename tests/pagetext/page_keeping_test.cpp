// The check cycle keeps the page texts through its keepPage hook.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "commands/page_text_commands.h"
#include "cycle_parts.h"
#include "http_server.h"
#include "pagetext/changes_report.h"
#include "pagetext/page_text_store.h"
#include "temp_folder.h"

namespace rs {
namespace {

// One run of the program: a check cycle over one site with the texts in
// the given cache folder, for the given number of passes.
struct ProgramRun : test::CycleParts {
  ProgramRun(const std::filesystem::path& cacheHome, const std::string& address,
             const SiteFingerprint& stored, int passCount, int checkForChanges = 1)
      : store(cacheHome, clock) {
    settings.CheckForChanges = checkForChanges;
    settings.ShowAdvert = 1;  // the advert refresh marks the end of every pass
    hooks.refreshAdvert = [this, passCount] {
      if (++passes == passCount) state.stopRequested = true;
    };
    hooks.keepPage = [this](const std::string& site, const SiteFingerprint& fingerprint,
                            std::string_view body, std::string_view contentType, bool confirmedChange) {
      ++kept;
      store.Keep(site, fingerprint, body, confirmedChange, contentType);
    };
    table.AppendRow(address, "", stored);
    RunCycle();
  }

  SiteFingerprint Fingerprint() { return table.ReadRow(0).fingerprint->Get(); }

  PageTextStore store;
  int passes = 0;
  int kept = 0;
};

TEST(PageKeeping, ChangeConfirmedAcrossARestartShowsTheSameDiff) {
  ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
  ::tzset();
  test::TempFolder cache;
  std::atomic<int> version{1};
  test::LoopbackHttpServer server;
  server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(version == 1 ? "<html><body><h1>Prices</h1><p>Tea 3</p><p>Cake 4</p></body></html>"
                                 : "<html><body><h1>Prices</h1><p>Tea 3</p><p>Cake 5</p></body></html>",
                    "text/html");
  });
  ASSERT_TRUE(server.Start());
  const std::string address = server.BaseUrl() + "/page";

  // The first run reads the page three times: only the first read is kept.
  SiteFingerprint stored;
  {
    ProgramRun first(cache.path(), address, {}, 3);
    EXPECT_EQ(first.kept, 1);
    stored = first.Fingerprint();
  }
  // The next run starts from the stored fingerprint and finds the change.
  version = 2;
  std::string diff;
  {
    ProgramRun second(cache.path(), address, stored, 2);
    EXPECT_EQ(second.table.ReadRow(0).status, "CHANGED");
    EXPECT_EQ(second.kept, 1);
    std::string err;
    ASSERT_EQ(RunChangesCommand(address, true, second.store, diff, err), 0) << err;
  }
  EXPECT_EQ(diff, "--- " + address + " 2023-11-14 22:13:22\n" +      // after the advert wait
                      "+++ " + address + " 2023-11-14 22:13:23\n" +  // and the confirmation
                      "@@ -1,3 +1,3 @@\n"
                      " Prices\n"
                      " Tea 3\n"
                      "-Cake 4\n"
                      "\\ No newline at end of file\n"
                      "+Cake 5\n"
                      "\\ No newline at end of file\n");
  // A later start reads the same change.
  test::TestClock clock;
  PageTextStore later(cache.path(), clock);
  std::string again;
  std::string err;
  EXPECT_EQ(RunChangesCommand(address, true, later, again, err), 0);
  EXPECT_EQ(again, diff);
}

// With "Check sites for changes" off, as it is by default, nothing is
// extracted or written however often the page differs; switched on, the
// next change is kept, in the charset its answer names.
TEST(PageKeeping, TextsAreKeptOnlyWhileChangesAreLookedFor) {
  test::TempFolder cache;
  std::atomic<int> version{0};
  std::atomic<bool> everyRead{true};
  test::LoopbackHttpServer server;
  server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    if (everyRead) ++version;
    // KOI8-R, named only in the header.
    res.set_content(
        "<html><body><p>\xF0\xD2\xC9\xD7\xC5\xD4 " + std::to_string(version.load()) + "</p></body></html>",
        "text/html; charset=koi8-r");
  });
  ASSERT_TRUE(server.Start());
  const std::string address = server.BaseUrl() + "/page";
  SiteFingerprint stored;
  {
    ProgramRun off(cache.path(), address, {}, 4, 0);
    EXPECT_EQ(off.kept, 0);
    EXPECT_FALSE(off.store.Read(address));
    stored = off.Fingerprint();
  }
  EXPECT_GE(version, 4);
  EXPECT_FALSE(std::filesystem::exists(cache / "ridge-sentinel"));

  // One change, which the second read confirms.
  everyRead = false;
  ++version;
  ProgramRun on(cache.path(), address, stored, 1);
  EXPECT_EQ(on.kept, 1);
  const std::optional<KeptPages> pages = on.store.Read(address);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->base.text,
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 " + std::to_string(version.load()));
}

// The user deletes the row while its first read is under way: the delete
// drops the texts before the read has any, and the read must not leave
// them behind for an address no row carries.
TEST(PageKeeping, ARowDeletedWhileItsPageIsReadLeavesNoText) {
  test::TempFolder cache;
  test::CycleParts run;
  PageTextStore store(cache.path(), run.clock);
  struct SelectFirst final : SiteListView {
    std::vector<int> SelectedRows() override { return {0}; }
    void StartAddressEdit(int, const std::string&) override {}
    bool OpenAddress(const std::string&) override { return true; }
  } view;
  test::LoopbackHttpServer server;
  server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    DeleteSitesDroppingTexts(run.table, view, store);
    res.set_content("<html><body><p>Prices</p></body></html>", "text/html");
  });
  ASSERT_TRUE(server.Start());
  const std::string address = server.BaseUrl() + "/page";
  run.settings.ShowAdvert = 1;  // the advert refresh ends the pass
  run.settings.CheckForChanges = 1;
  run.hooks.refreshAdvert = [&run] { run.state.stopRequested = true; };
  int kept = 0;
  run.hooks.keepPage = [&](const std::string& site, const SiteFingerprint& fingerprint, std::string_view body,
                           std::string_view contentType, bool confirmedChange) {
    ++kept;
    KeepPageOfListedSite(run.table, store, site, fingerprint, body, contentType, confirmedChange);
  };
  run.table.AppendRow(address, "", {});
  run.RunCycle();

  EXPECT_EQ(run.table.RowCount(), 0);
  EXPECT_EQ(kept, 1);
  EXPECT_FALSE(store.Read(address));
  EXPECT_TRUE(std::filesystem::is_empty(store.Folder()));
}

}  // namespace
}  // namespace rs
