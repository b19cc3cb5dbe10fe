#include "pagetext/page_text_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "commands/page_text_commands.h"
#include "engine/site_list.h"
#include "pagetext/changes_report.h"
#include "pagetext/line_diff.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

constexpr const char* kAddress = "http://127.0.0.1:8080/prices";

class PageTextStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_home.path().empty()); }

  fs::path FileOf(const std::string& address) const {
    return m_store.Folder() / PageTextStore::FileName(address);
  }

  test::TempFolder m_home;
  test::TestClock m_clock{1'700'000'000};
  PageTextStore m_store{m_home.path(), m_clock};
};

TEST_F(PageTextStoreTest, FirstReadIsTheBaseAndAConfirmedChangeKeepsBothTexts) {
  ASSERT_TRUE(m_store.Keep(kAddress, {1, 1, 1, 1}, "<p>one</p><p>two</p>", false));
  EXPECT_EQ(Mode(m_home.path() / "ridge-sentinel"), 0700u);
  EXPECT_EQ(Mode(m_store.Folder()), 0700u);
  EXPECT_EQ(Mode(FileOf(kAddress)), 0600u);
  std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base, (KeptText{"one\ntwo", 1'700'000'000, {1, 1, 1, 1}}));
  EXPECT_FALSE(kept->changed);

  m_clock.Advance(60'000);
  ASSERT_TRUE(m_store.Keep(kAddress, {2, 2, 2, 2}, "<p>one</p><p>three</p>", true));
  kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept && kept->changed);
  EXPECT_EQ(kept->base.text, "one\ntwo");
  EXPECT_EQ(*kept->changed, (KeptText{"one\nthree", 1'700'000'060, {2, 2, 2, 2}}));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_store.Folder()), fs::directory_iterator()), 1);
}

TEST_F(PageTextStoreTest, ReadWithTheKeptFingerprintWritesNothing) {
  ASSERT_TRUE(m_store.Keep(kAddress, {1, 1, 1, 1}, "first", false));
  const fs::file_time_type written = fs::last_write_time(FileOf(kAddress));
  const std::string bytes = FileText(FileOf(kAddress));
  fs::remove(FileOf(kAddress));
  std::ofstream(FileOf(kAddress), std::ios::binary) << bytes;
  fs::last_write_time(FileOf(kAddress), written - std::chrono::hours(1));
  const fs::file_time_type planted = fs::last_write_time(FileOf(kAddress));
  EXPECT_TRUE(m_store.Keep(kAddress, {1, 1, 1, 1}, "other text of the same fingerprint", true));
  EXPECT_EQ(fs::last_write_time(FileOf(kAddress)), planted);
}

TEST_F(PageTextStoreTest, ClearingTakesTheNewTextAsTheBaseAndEditingOrDeletingDropsBoth) {
  SiteList table;
  table.AppendRow(kAddress, "CHANGED", {2, 2, 2, 2});
  table.AppendRow("http://other.example/", "OK 10:00:00", {3, 3, 3, 3});
  m_store.Keep(kAddress, {1, 1, 1, 1}, "<p>before</p>", false);
  m_store.Keep(kAddress, {2, 2, 2, 2}, "<p>after</p>", true);
  m_store.Keep("http://other.example/", {3, 3, 3, 3}, "<p>other</p>", false);

  ClearStatusRebasingTexts(table, m_store);
  EXPECT_EQ(table.CellText(0, kColumnStatus), "");
  std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "after");
  EXPECT_FALSE(kept->changed);
  // The next change is measured against the new base.
  m_store.Keep(kAddress, {4, 4, 4, 4}, "<p>latest</p>", true);
  kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept && kept->changed);
  EXPECT_EQ(kept->base.text, "after");
  EXPECT_EQ(kept->changed->text, "latest");

  // An edit to the same text keeps them; another address drops them.
  OnSiteLabelEditedDroppingTexts(table, m_store, 0, kAddress);
  EXPECT_TRUE(m_store.Read(kAddress));
  OnSiteLabelEditedDroppingTexts(table, m_store, 0, "http://127.0.0.1:8080/other");
  EXPECT_FALSE(m_store.Read(kAddress));
  EXPECT_FALSE(fs::exists(FileOf(kAddress)));
  EXPECT_TRUE(m_store.Read("http://other.example/"));

  struct SelectSecond final : SiteListView {
    std::vector<int> SelectedRows() override { return {1}; }
    void StartAddressEdit(int, const std::string&) override {}
    bool OpenAddress(const std::string&) override { return true; }
  } view;
  DeleteSitesDroppingTexts(table, view, m_store);
  EXPECT_EQ(table.RowCount(), 1);
  EXPECT_FALSE(m_store.Read("http://other.example/"));
}

// The cycle marks a row "CHANGED" while Clear Status runs: a row cleared
// is rebased too. Bounded rounds, each with the mark landing somewhere in
// the clear's walk over a long list.
TEST_F(PageTextStoreTest, ARowMarkedWhileStatusesAreClearedIsRebasedIfCleared) {
  SiteList table;
  table.AppendRow(kAddress, "", {2, 2, 2, 2});
  for (int i = 1; i < 4000; ++i) table.AppendRow("http://127.0.0.1/" + std::to_string(i), "", {});
  for (uint32_t round = 0; round < 100; ++round) {
    ASSERT_TRUE(m_store.Keep(kAddress, {round, 1, 1, 1}, "<p>base " + std::to_string(round) + "</p>", false));
    ASSERT_TRUE(m_store.Keep(kAddress, {round, 2, 2, 2}, "<p>change</p>", true));
    ASSERT_TRUE(table.SetStatus(0, kAddress, ""));
    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    // A different delay each round spreads the mark over the walk.
    std::thread cycle([&, spins = round * 7919 % 200'000] {
      ready = true;
      while (!go.load()) {
      }
      for (uint32_t i = 0; i < spins; ++i) ready.load();
      table.SetStatus(0, kAddress, "CHANGED");
    });
    while (!ready.load()) std::this_thread::yield();
    go = true;
    ClearStatusRebasingTexts(table, m_store);
    cycle.join();
    if (table.CellText(0, kColumnStatus).empty()) {
      std::optional<KeptPages> kept = m_store.Read(kAddress);
      ASSERT_TRUE(kept);
      ASSERT_FALSE(kept->changed) << "round " << round << ": cleared without a rebase";
    }
  }
}

// The texts of a deleted row stay while its delete can be undone: they go
// when it falls off the last ten deletes or when the undo is given up.
TEST_F(PageTextStoreTest, DeletedRowsKeepTheirTextsUntilTheUndoIsNoLongerPossible) {
  struct Selection final : SiteListView {
    std::vector<int> SelectedRows() override { return rows; }
    void StartAddressEdit(int, const std::string&) override {}
    bool OpenAddress(const std::string&) override { return true; }
    std::vector<int> rows;
  } view;
  const auto address = [](size_t i) { return "http://127.0.0.1:1/" + std::to_string(i); };
  SiteList table;
  const size_t count = DeleteUndo::kDepth + 2;
  for (size_t i = 0; i < count; ++i) {
    table.AppendRow(address(i), "CHANGED", {1, 1, 1, static_cast<uint32_t>(i)});
    ASSERT_TRUE(m_store.Keep(address(i), {1, 1, 1, static_cast<uint32_t>(i)}, "<p>text</p>", false));
  }
  {
    DeleteUndo undo(table, m_store);
    view.rows = {};
    undo.DeleteSelected(view);
    EXPECT_FALSE(undo.CanUndo()) << "an empty selection is no delete";
    // One delete per row, the first row each time.
    view.rows = {0};
    for (size_t i = 0; i + 1 < count; ++i) undo.DeleteSelected(view);
    ASSERT_EQ(table.RowCount(), 1);
    EXPECT_FALSE(m_store.Read(address(0))) << "the oldest delete can no longer be undone";
    for (size_t i = 1; i + 1 < count; ++i) EXPECT_TRUE(m_store.Read(address(i))) << i;

    // A read that ends after its row's delete keeps its text while the
    // delete can be undone.
    KeepPageOfListedSite(undo, m_store, address(1), {2, 2, 2, 2}, "<p>later</p>", {}, true);
    EXPECT_TRUE(m_store.Read(address(1)));
    KeepPageOfListedSite(undo, m_store, address(0), {2, 2, 2, 2}, "<p>later</p>", {}, true);
    EXPECT_FALSE(m_store.Read(address(0)));

    ASSERT_TRUE(undo.Undo());
    EXPECT_EQ(table.CellText(0, kColumnAddress), address(count - 2));
    EXPECT_EQ(table.CellText(0, kColumnStatus), "CHANGED");
    EXPECT_EQ(table.ReadRow(0).fingerprint->Get(),
              (SiteFingerprint{1, 1, 1, static_cast<uint32_t>(count - 2)}));
  }
  // Given up with its owner: the texts of the rows still deleted go, those
  // of the rows back in the list stay.
  for (size_t i = 1; i + 2 < count; ++i) EXPECT_FALSE(m_store.Read(address(i))) << i;
  EXPECT_TRUE(m_store.Read(address(count - 2)));
  EXPECT_TRUE(m_store.Read(address(count - 1)));
}

// Other filters start a "CHANGED" row over: its kept change goes with its
// status, the text after it becoming the base; the same filters, or a row
// that no longer carries the address, change nothing.
TEST_F(PageTextStoreTest, OtherFiltersTakeTheChangedTextAsTheBase) {
  SiteList table;
  table.AppendRow(kAddress, "CHANGED", {2, 2, 2, 2});
  m_store.Keep(kAddress, {1, 1, 1, 1}, "<p>before</p>", false);
  m_store.Keep(kAddress, {2, 2, 2, 2}, "<p>after</p>", true);

  EXPECT_FALSE(SetFiltersRebasingTexts(table, m_store, 0, "http://other.example/", {"#main", "", ""}));
  EXPECT_TRUE(table.Filters(0).Empty());
  EXPECT_TRUE(SetFiltersRebasingTexts(table, m_store, 0, kAddress, {}));
  ASSERT_TRUE(m_store.Read(kAddress) && m_store.Read(kAddress)->changed) << "the same filters";

  EXPECT_TRUE(SetFiltersRebasingTexts(table, m_store, 0, kAddress, {"#main", "", ""}));
  EXPECT_EQ(table.Filters(0), (SiteFilterTexts{"#main", "", ""}));
  EXPECT_EQ(table.CellText(0, kColumnStatus), "");
  const std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "after");
  EXPECT_FALSE(kept->changed);
}

TEST_F(PageTextStoreTest, TextsStayWhileAnotherRowCarriesTheAddress) {
  SiteList table;
  table.AppendRow(kAddress, "CHANGED", {2, 2, 2, 2});
  table.AppendRow(kAddress, "CHANGED", {2, 2, 2, 2});
  table.AppendRow(kAddress, "CHANGED", {2, 2, 2, 2});
  m_store.Keep(kAddress, {1, 1, 1, 1}, "<p>before</p>", false);
  m_store.Keep(kAddress, {2, 2, 2, 2}, "<p>after</p>", true);
  struct SelectSecond final : SiteListView {
    std::vector<int> SelectedRows() override { return {1}; }
    void StartAddressEdit(int, const std::string&) override {}
    bool OpenAddress(const std::string&) override { return true; }
  } view;

  OnSiteLabelEditedDroppingTexts(table, m_store, 0, "http://127.0.0.1:8080/other");
  std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept && kept->changed) << "an edit of one of three rows";
  DeleteSitesDroppingTexts(table, view, m_store);
  kept = m_store.Read(kAddress);
  ASSERT_EQ(table.RowCount(), 2);
  ASSERT_TRUE(kept && kept->changed) << "a delete of another";
  EXPECT_EQ(kept->changed->text, "after");
  // The last row of the address takes them with it.
  OnSiteLabelEditedDroppingTexts(table, m_store, 1, "http://127.0.0.1:8080/third");
  EXPECT_FALSE(m_store.Read(kAddress));
}

// A row edited to the address of a CHANGED row (or one of the same address
// that takes a change as a good read) stores a read of its own; the change
// the CHANGED row shows must stay until it is cleared.
TEST_F(PageTextStoreTest, AReadThatIsNoConfirmedChangeLeavesAKeptChange) {
  ASSERT_TRUE(m_store.Keep(kAddress, {1, 1, 1, 1}, "<p>before</p>", false));
  ASSERT_TRUE(m_store.Keep(kAddress, {2, 2, 2, 2}, "<p>after</p>", true));
  EXPECT_TRUE(m_store.Keep(kAddress, {3, 3, 3, 3}, "<p>later</p>", false));
  std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept && kept->changed);
  EXPECT_EQ(kept->base.text, "before");
  EXPECT_EQ(kept->changed->text, "after");

  // Cleared, the text after the change is the base as before.
  m_store.Rebase(kAddress);
  ASSERT_TRUE(m_store.Keep(kAddress, {4, 4, 4, 4}, "<p>latest</p>", true));
  kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept && kept->changed);
  EXPECT_EQ(kept->base.text, "after");
  EXPECT_EQ(kept->changed->text, "latest");
}

// The check cycle's keeps are done on the store's thread; every operation
// after one sees it done, whichever thread asks.
TEST_F(PageTextStoreTest, KeepsDoneLaterAreSeenByEveryLaterOperation) {
  m_store.KeepSoon(kAddress, {1, 1, 1, 1}, "<p>first</p>", false);
  std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "first");
  EXPECT_EQ(kept->base.readSeconds, 1'700'000'000);

  m_clock.Advance(60'000);
  m_store.KeepSoon(kAddress, {2, 2, 2, 2}, "<p>second</p>", true);
  m_clock.Advance(60'000);
  m_store.Rebase(kAddress);
  kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "second");
  EXPECT_EQ(kept->base.readSeconds, 1'700'000'060) << "the time of the read, not of the write";
  EXPECT_FALSE(kept->changed);

  m_store.KeepSoon(kAddress, {3, 3, 3, 3}, "<p>third</p>", false);
  m_store.Drop(kAddress);
  EXPECT_FALSE(m_store.Read(kAddress));
  EXPECT_FALSE(fs::exists(FileOf(kAddress)));
}

// More than the queue holds, from another thread, small bodies and bodies
// too large to copy mixed: each is kept, in order.
TEST_F(PageTextStoreTest, KeepsDoneLaterWaitForRoomAndKeepTheirOrder) {
  const std::string paragraph = "<p>" + std::string(200 * 1024, 'x') + "</p>";
  const std::string large = "<p>" + std::string(300 * 1024, 'y') + "</p>";
  constexpr int kSites = 40;
  std::thread cycle([&] {
    for (int site = 0; site < kSites; ++site) {
      const std::string address = std::string(kAddress) + "/" + std::to_string(site);
      const auto n = static_cast<uint32_t>(site + 1);
      m_store.KeepSoon(address, {n, 1, 1, 1}, site % 7 == 0 ? large : paragraph, false);
      m_store.KeepSoon(address, {n, 2, 2, 2}, "<p>after " + std::to_string(site) + "</p>", true);
    }
  });
  cycle.join();
  for (int site = 0; site < kSites; ++site) {
    const std::optional<KeptPages> kept = m_store.Read(std::string(kAddress) + "/" + std::to_string(site));
    ASSERT_TRUE(kept) << site;
    EXPECT_EQ(kept->base.text.size(), site % 7 == 0 ? large.size() - 7 : paragraph.size() - 7) << site;
    ASSERT_TRUE(kept->changed) << site;
    EXPECT_EQ(kept->changed->text, "after " + std::to_string(site)) << site;
  }
}

// The user clears the cache while the program runs: the next text is
// kept in a new folder.
TEST_F(PageTextStoreTest, AClearedCacheIsMadeAgain) {
  ASSERT_TRUE(m_store.Keep(kAddress, {1, 1, 1, 1}, "<p>first</p>", false));
  fs::remove_all(m_home.path() / "ridge-sentinel");
  ASSERT_TRUE(m_store.Keep(kAddress, {2, 2, 2, 2}, "<p>second</p>", false));
  const std::optional<KeptPages> kept = m_store.Read(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "second");
  EXPECT_EQ(Mode(m_store.Folder()), 0700u);
}

TEST_F(PageTextStoreTest, PlantedLinksAreRefused) {
  test::TempFolder elsewhere;
  // A link at the program's folder: nothing is written through it.
  fs::create_symlink(elsewhere.path(), m_home.path() / "ridge-sentinel");
  EXPECT_FALSE(m_store.Keep(kAddress, {1, 1, 1, 1}, "text", false));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(m_home.path() / "ridge-sentinel");

  // A link at the pages folder.
  fs::create_directory(m_home.path() / "ridge-sentinel");
  fs::create_symlink(elsewhere.path(), m_store.Folder());
  EXPECT_FALSE(m_store.Keep(kAddress, {1, 1, 1, 1}, "text", false));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(m_store.Folder());

  // A link at a file: never read, and a write replaces the link, not what
  // it points at.
  ASSERT_TRUE(m_store.Keep("http://a.example/", {1, 1, 1, 1}, "text of a", false));
  const fs::path target = elsewhere / "target";
  std::ofstream(target) << FileText(FileOf("http://a.example/"));
  fs::remove(FileOf("http://a.example/"));
  fs::create_symlink(target, FileOf("http://a.example/"));
  EXPECT_FALSE(m_store.Read("http://a.example/"));
  const std::string planted = FileText(target);
  EXPECT_TRUE(m_store.Keep("http://a.example/", {2, 2, 2, 2}, "new text", false));
  EXPECT_EQ(FileText(target), planted);
  EXPECT_FALSE(fs::is_symlink(FileOf("http://a.example/")));
  EXPECT_EQ(m_store.Read("http://a.example/")->base.text, "new text");
}

TEST_F(PageTextStoreTest, DamagedOrForeignFilesAreNoTexts) {
  ASSERT_TRUE(m_store.Keep(kAddress, {1, 1, 1, 1}, "text", false));
  const std::string bytes = FileText(FileOf(kAddress));
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, bytes.size() - 2}) {
    std::ofstream(FileOf(kAddress), std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
    EXPECT_FALSE(m_store.Read(kAddress)) << cut;
  }
  // Another address's file under this name (a hash collision) is not ours.
  KeptPages other{"http://b.example/", {"b", 1, {1, 1, 1, 1}}, std::nullopt};
  std::ofstream(FileOf(kAddress), std::ios::binary | std::ios::trunc) << PageTextStore::Serialize(other);
  EXPECT_FALSE(m_store.Read(kAddress));
}

TEST(ChangesReport, ChangeIsPrintedAsAUnifiedDiff) {
  ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
  ::tzset();
  KeptPages pages{
      kAddress,
      {"title\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nprice 10\nl\nm", 1'700'000'000, {1, 1, 1, 1}},
      KeptText{
          "title\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nprice 12\nnew line\nl\nm", 1'700'003'600, {2, 2, 2, 2}}};
  pages.base.text = "headline\n" + pages.base.text;
  pages.changed->text = "new headline\n" + pages.changed->text;
  test::TempFolder home;
  test::TestClock clock;
  PageTextStore store(home.path(), clock);
  std::string out;
  std::string err;
  EXPECT_EQ(RunChangesCommand(kAddress, true, store, out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, std::string("No change of ") + kAddress + " is kept.\n");

  fs::create_directories(store.Folder());
  std::ofstream(store.Folder() / PageTextStore::FileName(kAddress), std::ios::binary)
      << PageTextStore::Serialize(pages);
  out.clear();
  err.clear();
  EXPECT_EQ(RunChangesCommand(kAddress, true, store, out, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out,
            "--- http://127.0.0.1:8080/prices 2023-11-14 22:13:20\n"
            "+++ http://127.0.0.1:8080/prices 2023-11-14 23:13:20\n"
            "@@ -1,4 +1,4 @@\n"
            "-headline\n"
            "+new headline\n"
            " title\n"
            " a\n"
            " b\n"
            "@@ -11,6 +11,7 @@\n"
            " i\n"
            " j\n"
            " k\n"
            "-price 10\n"
            "+price 12\n"
            "+new line\n"
            " l\n"
            " m\n"
            "\\ No newline at end of file\n");
}

// GNU patch, given the printed diff and the earlier text, gives the later
// text byte for byte; most of these edits touch the last line, which kept
// texts end without a line break.
TEST(ChangesReport, PatchTurnsTheEarlierTextIntoTheLaterOne) {
  struct Edit {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string body = "Title\nfirst\nsecond\nthird\nfourth\nfifth\nsixth\n";
  const Edit edits[] = {
      {"the last line changed", body + "Last modified 1 May", body + "Last modified 2 May"},
      {"a line added after the last", body + "footer", body + "footer\nnew footer"},
      {"the last line removed", body + "footer\nold footer", body + "footer"},
      {"a line break added at the end", body + "footer", body + "footer\n"},
      {"a line break gone from the end", body + "footer\n", body + "footer"},
      {"a change in the middle, the end unchanged", body + "footer",
       "Title\nfirst\nSECOND\nthird\nfourth\nfifth\nsixth\nfooter"},
      {"one line to another", "only", "other"},
      {"from nothing", "", "now a text"},
      {"to nothing", "was a text", ""},
  };
  test::TempFolder folder;
  for (const Edit& edit : edits) {
    const KeptPages pages{kAddress,
                          {edit.before, 1'700'000'000, {1, 1, 1, 1}},
                          KeptText{edit.after, 1'700'000'060, {2, 2, 2, 2}}};
    const std::optional<std::string> diff = ChangeAsUnifiedDiff(pages);
    ASSERT_TRUE(diff) << edit.what;
    const fs::path original = folder / "earlier.txt";
    const fs::path patchFile = folder / "change.diff";
    const fs::path result = folder / "later.txt";
    std::ofstream(original, std::ios::binary | std::ios::trunc) << edit.before;
    std::ofstream(patchFile, std::ios::binary | std::ios::trunc) << *diff;
    fs::remove(result);
    const std::string command = "patch --quiet --batch --output='" + result.string() + "' '" +
                                original.string() + "' '" + patchFile.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << edit.what << "\n" << *diff;
    EXPECT_EQ(FileText(result), edit.after) << edit.what << "\n" << *diff;
  }
}

// The hunks against the line diff the GNU tools give for the same texts.
TEST(LineDiff, HunksFoldTheUnchangedRunsToThreeLinesOfContext) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string unified;
    std::vector<std::size_t> folded;  // before each hunk, then after the last
  };
  const Case cases[] = {
      {"same texts", "a\nb\n", "a\nb\n", "", {2}},
      {"from nothing", "", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n", {0, 0}},
      {"to nothing", "a\nb", "", "@@ -1,2 +0,0 @@\n-a\n-b\n\\ No newline at end of file\n", {0, 0}},
      {"close changes share a hunk",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
       "1\nX\n3\n4\n5\n6\n7\n8\nY\n10\n",
       "@@ -1,10 +1,10 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+Y\n 10\n",
       {0, 0}},
      {"far changes are two hunks",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n",
       "1\n2\nX\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\nY\n15\n16\n",
       "@@ -1,6 +1,6 @@\n 1\n 2\n-3\n+X\n 4\n 5\n 6\n@@ -11,6 +11,6 @@\n 11\n 12\n 13\n-14\n+Y\n 15\n 16\n",
       {0, 4, 0}},
      {"insertion in the middle",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "1\n2\n3\n4\n5\nnew\n6\n7\n8\n9\n",
       "@@ -3,6 +3,7 @@\n 3\n 4\n 5\n+new\n 6\n 7\n 8\n",
       {2, 1}},
  };
  for (const Case& c : cases) {
    const LineDiff diff = DiffLines(c.before, c.after);
    const std::string unified = UnifiedDiff(diff, "a", "b");
    EXPECT_EQ(unified, c.unified.empty() ? "" : "--- a\n+++ b\n" + c.unified) << c.name;
    std::vector<std::size_t> folded;
    for (std::size_t i = 0; i <= diff.hunks.size(); ++i) folded.push_back(FoldedLinesBefore(diff, i));
    EXPECT_EQ(folded, c.folded) << c.name;
  }
}

// Random texts of few distinct lines, so that the diffs are dense: the
// hunks must rebuild the later text from the earlier one, each hunk's
// lines must be what its header counts, and no hunk may show a line twice.
TEST(LineDiff, HunksRebuildTheLaterTextFromTheEarlier) {
  std::mt19937 random(7);
  const auto text = [&random] {
    std::string t;
    const int lines = static_cast<int>(random() % 30);
    for (int i = 0; i < lines; ++i) t += std::string(1, static_cast<char>('a' + random() % 4)) + "\n";
    return t;
  };
  for (int round = 0; round < 500; ++round) {
    const std::string before = text();
    const std::string after = text();
    const std::vector<std::string_view> a = SplitLines(before);
    const LineDiff diff = DiffLines(before, after);
    std::string rebuilt;
    std::size_t next = 0;  // the next old line not yet taken, 0-based
    for (const DiffHunk& hunk : diff.hunks) {
      const std::size_t first = hunk.oldCount == 0 ? hunk.oldStart : hunk.oldStart - 1;
      ASSERT_GE(first, next) << before << "/" << after;
      for (; next < first; ++next) rebuilt += std::string(a[next]) + "\n";
      const auto rebuiltLines = static_cast<std::size_t>(std::count(rebuilt.begin(), rebuilt.end(), '\n'));
      ASSERT_EQ(hunk.newCount == 0 ? hunk.newStart : hunk.newStart - 1, rebuiltLines);
      std::size_t oldSeen = 0;
      std::size_t newSeen = 0;
      for (const DiffLine& line : hunk.lines) {
        if (line.kind != DiffLineKind::Added) {
          ASSERT_LT(next, a.size());
          ASSERT_EQ(line.text, a[next]);
          ++next;
          ++oldSeen;
        }
        if (line.kind != DiffLineKind::Removed) {
          rebuilt += std::string(line.text) + "\n";
          ++newSeen;
        }
      }
      ASSERT_EQ(oldSeen, hunk.oldCount);
      ASSERT_EQ(newSeen, hunk.newCount);
    }
    for (; next < a.size(); ++next) rebuilt += std::string(a[next]) + "\n";
    ASSERT_EQ(rebuilt, after) << "from:\n" << before;
    ASSERT_EQ(diff.hunks.empty(), before == after);
  }
}

}  // namespace
}  // namespace rs
