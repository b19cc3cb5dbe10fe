#include "engine/memory_site_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace rs {
namespace {

TEST(MemorySiteTable, ReadRowOfMissingRowIsEmpty) {
  MemorySiteTable table;
  table.AppendRow("http://a/", "", {});
  const SiteRow row = table.ReadRow(1);
  EXPECT_FALSE(row.Exists());
  EXPECT_TRUE(row.address.empty());
  EXPECT_TRUE(row.status.empty());
  EXPECT_FALSE(table.ReadRow(-1).Exists());
}

TEST(MemorySiteTable, SetStatusWritesOnlyWhenTheAddressStillMatches) {
  MemorySiteTable table;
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

TEST(MemorySiteTable, FingerprintOutlivesItsDeletedRow) {
  MemorySiteTable table;
  table.AppendRow("http://a/", "", {1, 2, 3, 4});
  FingerprintRef held = table.ReadRow(0).fingerprint;
  table.DeleteRow(0);
  held->Set({5, 6, 7, 8});  // the check's final write goes nowhere visible
  EXPECT_EQ(held->Get(), (SiteFingerprint{5, 6, 7, 8}));
  EXPECT_EQ(table.RowCount(), 0);
}

TEST(MemorySiteTable, OperationsFromTwoThreadsNeverPairRowsWrongly) {
  MemorySiteTable table;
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
TEST(MemorySiteTable, RewriteStatusesFollowsEditsAndDeletions) {
  MemorySiteTable table;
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

}  // namespace
}  // namespace rs
