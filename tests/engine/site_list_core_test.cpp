#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/site_list.h"

namespace rs {
namespace {

TEST(SiteList, ReadRowOfMissingRowIsEmpty) {
  SiteList table;
  table.AppendRow("http://a/", "", {});
  const SiteRow row = table.ReadRow(1);
  EXPECT_FALSE(row.Exists());
  EXPECT_TRUE(row.address.empty());
  EXPECT_TRUE(row.status.empty());
  EXPECT_FALSE(table.ReadRow(-1).Exists());
}

TEST(SiteList, SetStatusWritesOnlyWhenTheAddressStillMatches) {
  SiteList table;
  table.AppendRow("http://a/", "", {});
  table.AppendRow("http://b/", "", {});
  EXPECT_FALSE(table.SetStatus(0, "http://b/", "CHANGED"));
  EXPECT_EQ(table.ReadRow(0).status, "");
  table.DeleteRow(0);
  // Index 0 now holds b: a write meant for a must not land there.
  EXPECT_FALSE(table.SetStatus(0, "http://a/", "CHANGED"));
  EXPECT_TRUE(table.SetStatus(0, "http://b/", "CHANGED"));
  EXPECT_EQ(table.ReadRow(0).status, "CHANGED");
  EXPECT_FALSE(table.SetStatus(5, "http://b/", "x"));
}

TEST(SiteList, FingerprintOutlivesItsDeletedRow) {
  SiteList table;
  table.AppendRow("http://a/", "", {1, 2, 3, 4});
  FingerprintRef held = table.ReadRow(0).fingerprint;
  table.DeleteRow(0);
  held->Set({5, 6, 7, 8});  // the check's final write goes nowhere visible
  EXPECT_EQ(held->Get(), (SiteFingerprint{5, 6, 7, 8}));
  EXPECT_EQ(table.RowCount(), 0);
}

TEST(SiteList, OperationsFromTwoThreadsNeverPairRowsWrongly) {
  SiteList table;
  for (int i = 0; i < 50; ++i)
    table.AppendRow("site" + std::to_string(i), "", {static_cast<uint32_t>(i + 1), 0, 0, 0});
  std::thread editor([&] {
    for (int round = 0; round < 200; ++round) {
      table.DeleteRow(0);
      const int n = 50 + round;
      table.AppendRow("site" + std::to_string(n), "", {static_cast<uint32_t>(n + 1), 0, 0, 0});
    }
  });
  for (int pass = 0; pass < 200; ++pass) {
    for (int i = 0; i < table.RowCount(); ++i) {
      const SiteRow row = table.ReadRow(i);
      if (!row.Exists()) continue;
      // Address and fingerprint always come from the same row.
      EXPECT_EQ(row.address, "site" + std::to_string(row.fingerprint->Get().C1 - 1));
    }
  }
  editor.join();
}

// A transition's walk finds rows by their address as it stands now: after an
// edit of the address, and after rows before it were deleted.
TEST(SiteList, RewriteStatusesFollowsEditsAndDeletions) {
  SiteList table;
  table.AppendRow("http://a/", "", {});
  table.AppendRow("http://b/", "", {});
  table.AppendRow("http://c/", "", {});
  table.AppendRow("http://a/", "CHANGED", {});
  const auto down = [](const std::string& status) -> std::optional<std::string> {
    if (status == "CHANGED") return std::nullopt;
    return std::string("SERVER DOWN");
  };

  table.SetCellText(1, kColumnAddress, "http://a/");
  table.SetCellText(2, kColumnNumber, "http://a/");  // not the address column
  table.DeleteRow(0);
  EXPECT_EQ(table.RewriteStatuses("http://a/", down), 1);
  EXPECT_EQ(table.RewriteStatuses("http://b/", down), 0);
  EXPECT_EQ(table.ReadRow(0).status, "SERVER DOWN");  // the edited row
  EXPECT_EQ(table.ReadRow(1).status, "");             // c
  EXPECT_EQ(table.ReadRow(2).status, "CHANGED");
  table.SetCellText(0, kColumnAddress, "http://z/");
  EXPECT_EQ(table.RewriteStatuses("http://a/", down), 0);
}

// Records the notices, and reads the list from inside each one: a notice sent
// with the list's lock held would hang here.
class RecordingObserver final : public SiteListObserver {
 public:
  explicit RecordingObserver(SiteList& list) : m_list(list) {}
  std::vector<std::string> seen;

  void RowsInserted(int first, int count) override {
    seen.push_back("inserted " + std::to_string(first) + "+" + std::to_string(count) + " of " + Count());
  }
  void RowsRemoved(int first, int count) override {
    seen.push_back("removed " + std::to_string(first) + "+" + std::to_string(count) + " of " + Count());
  }
  void CellsChanged(int first, int last, int column) override {
    seen.push_back("changed " + std::to_string(first) + ".." + std::to_string(last) + " column " +
                   std::to_string(column) + " = " + m_list.CellText(first, column));
  }

 private:
  std::string Count() { return std::to_string(m_list.RowCount()); }
  SiteList& m_list;
};

TEST(SiteList, EachOperationSendsItsNoticesAfterTheChange) {
  SiteList list;
  RecordingObserver observer(list);
  list.SetObserver(&observer);
  list.Load({{"http://a/", "", {}}, {"http://b/", "CHANGED", {}}, {"http://c/", "", {}}});
  list.SetStatus(0, "http://a/", "OK 10:00:00");
  list.SetStatus(0, "http://b/", "SERVER DOWN");  // not a's address: no write, no notice
  list.ClearStatuses();
  list.EditAddress(2, [](const std::string&) { return std::string("http://d/"); });
  list.DeleteRows({0});
  list.SetObserver(nullptr);
  list.AppendRow("http://e/", "", {});
  EXPECT_EQ(observer.seen, (std::vector<std::string>{
                               "inserted 0+3 of 3",
                               "changed 0..0 column 2 = OK 10:00:00",
                               "changed 1..1 column 2 = ",
                               "changed 2..2 column 0 = http://d/",
                               "removed 0+1 of 2",
                               "changed 0..1 column 1 = 1",
                           }));
}

// The window's operations, each one operation on the rows it names.
TEST(SiteList, WindowOperations) {
  SiteList list;
  list.Load({{"http://a/", "CHANGED", {1, 1, 1, 1}},
             {"http://b/", "OK 10:00:00", {2, 2, 2, 2}},
             {"http://c/", "No Connection", {3, 3, 3, 3}},
             {"http://d/", "WAS DOWN", {4, 4, 4, 4}}});
  // The same address keeps status and record; another one starts over.
  EXPECT_TRUE(list.EditAddress(0, [](const std::string& old) { return old; }));
  EXPECT_EQ(list.ReadAll()[0], (SiteListRow{"http://a/", "CHANGED", {1, 1, 1, 1}}));
  EXPECT_TRUE(list.EditAddress(0, [](const std::string&) { return std::string("http://A/"); }));
  EXPECT_EQ(list.ReadAll()[0], (SiteListRow{"http://A/", "", {}}));
  EXPECT_EQ(list.RowsOf("http://A/"), std::vector<int>{0});
  EXPECT_TRUE(list.RowsOf("http://a/").empty());
  EXPECT_FALSE(list.EditAddress(9, [](const std::string&) { return std::string("x"); }));

  EXPECT_EQ(list.ClearStatuses(), 2);
  EXPECT_EQ(list.CellText(1, kColumnStatus), "OK 10:00:00");
  EXPECT_EQ(list.CellText(2, kColumnStatus), "");
  EXPECT_EQ(list.CellText(3, kColumnStatus), "");

  list.DeleteRows({2, 0, 2});
  EXPECT_EQ(list.ReadAll(), (std::vector<SiteListRow>{{"http://b/", "OK 10:00:00", {2, 2, 2, 2}},
                                                      {"http://d/", "", {4, 4, 4, 4}}}));
  EXPECT_EQ(list.CellText(0, kColumnNumber), "1");
  EXPECT_EQ(list.CellText(1, kColumnNumber), "2");
  EXPECT_EQ(list.RowsOf("http://d/"), std::vector<int>{1});
}

// The save's read takes every row at one moment: while pairs of rows are
// deleted and appended, it sees whole pairs, each row with its own record.
TEST(SiteList, ReadAllIsOneMomentOfTheList) {
  SiteList list;
  for (int i = 0; i < 100; ++i)
    list.AppendRow("site" + std::to_string(i), "", {static_cast<uint32_t>(i), 0, 0, 0});
  std::thread editor([&] {
    for (int round = 0; round < 300; ++round) {
      list.DeleteRows({0, 1});
      const int n = 100 + 2 * round;
      list.Load({{"site" + std::to_string(n), "", {static_cast<uint32_t>(n), 0, 0, 0}},
                 {"site" + std::to_string(n + 1), "", {static_cast<uint32_t>(n + 1), 0, 0, 0}}});
    }
  });
  int wrong = 0;
  for (int read = 0; read < 300; ++read) {
    const std::vector<SiteListRow> rows = list.ReadAll();
    if (rows.size() != 100u && rows.size() != 98u) ++wrong;
    for (const SiteListRow& row : rows)
      if (row.address != "site" + std::to_string(row.fingerprint.C1)) ++wrong;
  }
  editor.join();
  EXPECT_EQ(wrong, 0);
}

// A row's filters: carried through an address edit and a load, gone with a
// delete, and a change of them starts the row over.
TEST(SiteList, FiltersStayWithTheirRow) {
  const SiteFilterTexts filters{"#main", ".advert", "^Updated"};
  SiteList table;
  table.Load({{"http://a/", "CHANGED", {1, 1, 1, 1}, filters}, {"http://b/", "", {2, 2, 2, 2}}});
  EXPECT_EQ(table.ReadRow(0).filters, filters);
  EXPECT_TRUE(table.ReadRow(1).filters.Empty());

  table.EditAddress(0, [](const std::string&) { return "http://a2/"; });
  EXPECT_EQ(table.Filters(0), filters);
  EXPECT_EQ(table.ReadAll()[0], (SiteListRow{"http://a2/", "", {}, filters}));

  table.DeleteRows({0});
  ASSERT_EQ(table.RowCount(), 1);
  EXPECT_TRUE(table.Filters(0).Empty());
  EXPECT_TRUE(table.Filters(5).Empty());
}

TEST(SiteList, OtherFiltersStartTheRowOver) {
  const SiteFilterTexts filters{"#main", "", ""};
  SiteList table;
  table.Load({{"http://a/", "CHANGED", {1, 2, 3, 4}, filters}});
  const FingerprintRef cell = table.ReadRow(0).fingerprint;
  const FingerprintCell::Snapshot inFlight = cell->Take();
  ASSERT_TRUE(table.SetFilterNote(0, "http://a/", filters, "set aside"));

  // The same filters again change nothing.
  EXPECT_TRUE(table.SetFilters(0, filters));
  EXPECT_EQ(table.ReadRow(0).status, "CHANGED");
  EXPECT_EQ(table.FilterNote(0), "set aside");
  EXPECT_EQ(cell->Get(), (SiteFingerprint{1, 2, 3, 4}));

  const SiteFilterTexts other{"#main", "", "^Updated"};
  EXPECT_TRUE(table.SetFilters(0, other));
  EXPECT_EQ(table.ReadRow(0).filters, other);
  EXPECT_EQ(table.ReadRow(0).status, "");
  EXPECT_EQ(table.FilterNote(0), "");
  EXPECT_TRUE(cell->Get().IsEmpty());
  // A read made under the old filters does not land.
  EXPECT_FALSE(cell->StoreIfUnset(inFlight, {9, 9, 9, 9}));
  EXPECT_FALSE(table.SetFilters(3, other));
}

TEST(SiteList, AFilterNoteLandsOnlyOnTheRowItWasMadeFor) {
  const SiteFilterTexts filters{"div[", "", ""};
  SiteList table;
  table.Load({{"http://a/", "", {}, filters}});
  EXPECT_FALSE(table.SetFilterNote(0, "http://b/", filters, "x"));
  EXPECT_FALSE(table.SetFilterNote(0, "http://a/", SiteFilterTexts{"div", "", ""}, "x"));
  EXPECT_FALSE(table.SetFilterNote(1, "http://a/", filters, "x"));
  EXPECT_EQ(table.FilterNote(0), "");
  EXPECT_TRUE(table.SetFilterNote(0, "http://a/", filters, "x"));
  EXPECT_EQ(table.FilterNote(0), "x");
  EXPECT_TRUE(table.SetFilterNote(0, "http://a/", filters, ""));
  EXPECT_EQ(table.FilterNote(0), "");
}

}  // namespace
}  // namespace rs
