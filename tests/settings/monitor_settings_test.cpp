#include "settings/monitor_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "engine/site_list.h"
#include "full_disk.h"
#include "other_connection.h"
#include "platform/registry_store.h"
#include "temp_folder.h"

namespace rs {
namespace {

const std::string kSettingsKey = std::string(kRegistryRoot) + "\\Settings";

std::string SiteKey(int position) {
  return std::string(kRegistryRoot) + "\\Site" + std::to_string(position);
}

struct LoadedRow {
  std::string address;
  std::string status;
  SiteFingerprint fingerprint;
  friend bool operator==(const LoadedRow&, const LoadedRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const LoadedRow& row) {
  return out << "{" << row.address << ", \"" << row.status << "\", " << row.fingerprint.C1 << " "
             << row.fingerprint.C2 << " " << row.fingerprint.C3 << " " << row.fingerprint.C4 << "}";
}

std::vector<LoadedRow> Rows(SiteList& table) {
  std::vector<LoadedRow> rows;
  for (int i = 0; i < table.RowCount(); ++i) {
    const SiteRow row = table.ReadRow(i);
    rows.push_back({row.address, row.status, row.fingerprint->Get()});
  }
  return rows;
}

class MonitorSettingsTest : public ::testing::Test {
 protected:
  MonitorSettingsTest() : m_store(m_folder / "registry.db") {}

  // What a fresh record holds in the field after loading the number stored
  // under the name.
  int32_t LoadStoredNumber(const char* name, uint32_t stored, std::atomic<int32_t> MonitorSettings::*field) {
    EXPECT_TRUE(m_store.WriteDword(kSettingsKey, name, stored));
    MonitorSettings settings;
    SiteList table;
    LoadSettings(m_store, settings, table);
    return (settings.*field).load();
  }

  // Loads into a fresh record and table.
  std::vector<LoadedRow> LoadRows() {
    MonitorSettings settings;
    SiteList table;
    LoadSettings(m_store, settings, table);
    // Loaded rows never carry a row number.
    for (int i = 0; i < table.RowCount(); ++i) EXPECT_EQ(table.CellText(i, kColumnNumber), "");
    return Rows(table);
  }

  test::TempFolder m_folder;
  RegistryStore m_store;
};

// Every stored field, for comparing whole records.
auto StoredFields(const MonitorSettings& s) {
  return std::make_tuple(s.AlarmIfServerIsDown.load(), s.AlarmIfServerChanged.load(),
                         s.CheckForChanges.load(), s.DialupMode.load(), s.Autorun.load(), s.ReadTerms.load(),
                         s.UpdateInterval.load(), s.UpdateMetric.Get(), s.SendEmail.load(),
                         s.SmtpServer.Get(), s.EmailAddress.Get(), s.SenderEmail.Get(),
                         s.ReferenceHost1.Get(), s.ReferenceHost2.Get(), s.SmtpSecurity.load(),
                         s.SmtpUser.Get(), s.ParallelChecks.load());
}

// A value for every stored field, none of them its default and no two alike.
void SetEveryField(MonitorSettings& settings) {
  settings.AlarmIfServerIsDown = 1;
  settings.AlarmIfServerChanged = 2;
  settings.CheckForChanges = 3;
  settings.DialupMode = 4;
  settings.Autorun = 5;
  settings.ReadTerms = 6;
  settings.UpdateInterval = 7;
  settings.UpdateMetric.Set("hours");
  settings.SendEmail = 8;
  settings.SmtpServer.Set("smtp.127.0.0.1");
  settings.EmailAddress.Set("to@127.0.0.1");
  settings.SenderEmail.Set("from@127.0.0.1");
  settings.ReferenceHost1.Set("127.0.0.2:8080");
  settings.ReferenceHost2.Set("gateway.intranet");
  settings.SmtpSecurity = 9;
  settings.SmtpUser.Set("monitor@127.0.0.1");
  settings.ParallelChecks = 11;
}

TEST_F(MonitorSettingsTest, FirstRunGivesTheDefaults) {
  MonitorSettings settings;
  SetEveryField(settings);
  settings.ProgramPath.Set("/opt/ridge-sentinel");
  settings.ShowAdvert = 0;
  SiteList table;
  LoadSettings(m_store, settings, table);
  EXPECT_EQ(StoredFields(settings), StoredFields(MonitorSettings()));
  EXPECT_EQ(settings.UpdateInterval, 10);
  EXPECT_EQ(settings.UpdateMetric.Get(), "minutes");
  EXPECT_EQ(table.RowCount(), 0);
  // Never stored, so never loaded either.
  EXPECT_EQ(settings.ProgramPath.Get(), "/opt/ridge-sentinel");
  EXPECT_EQ(settings.ShowAdvert, 0);
}

TEST_F(MonitorSettingsTest, SettingsComeBackAsSaved) {
  MonitorSettings saved;
  SetEveryField(saved);
  saved.ProgramPath.Set("/opt/ridge-sentinel");
  SaveSettings(m_store, saved);

  MonitorSettings loaded;
  SiteList table;
  LoadSettings(m_store, loaded, table);
  EXPECT_EQ(StoredFields(loaded), StoredFields(saved));
  EXPECT_EQ(loaded.ProgramPath.Get(), "");
}

// Other programs (and older files) read these names and kinds.
TEST_F(MonitorSettingsTest, SettingsAreStoredUnderTheirNamesAndKinds) {
  MonitorSettings settings;
  SetEveryField(settings);
  SaveSettings(m_store, settings);
  const std::vector<std::pair<const char*, ValueKind>> stored = {
      {"UpdateInterval", ValueKind::Dword},
      {"AlarmIfServerIsDown", ValueKind::Dword},
      {"AlarmIfServerChanged", ValueKind::Dword},
      {"CheckForChanges", ValueKind::Dword},
      {"DialupMode", ValueKind::Dword},
      {"ReadTerms", ValueKind::Dword},
      {"Autorun", ValueKind::Dword},
      {"UpdateMetric", ValueKind::Text},
      {"SendEmail", ValueKind::Dword},
      {"SmtpServer", ValueKind::Text},
      {"EmailAddress", ValueKind::Text},
      {"SenderEmail", ValueKind::Text},
      {"ReferenceHost1", ValueKind::Text},
      {"ReferenceHost2", ValueKind::Text},
      {"SmtpSecurity", ValueKind::Dword},
      {"SmtpUser", ValueKind::Text},
      {"ParallelChecks", ValueKind::Dword},
  };
  for (const auto& [name, kind] : stored) {
    EXPECT_TRUE(m_store.ReadValue(kSettingsKey, name, kind).has_value()) << name;
  }
  EXPECT_EQ(m_store.ReadDword(kSettingsKey, "UpdateInterval"), 7u);
  EXPECT_EQ(m_store.ReadText(kSettingsKey, "SmtpServer"), "smtp.127.0.0.1");
  // The site count belongs to the site list alone.
  EXPECT_EQ(m_store.ReadDword(kSettingsKey, "NumSites"), std::nullopt);
  EXPECT_EQ(m_store.ReadText(kSettingsKey, "ProgramPath"), std::nullopt);
  EXPECT_EQ(m_store.ReadDword(kSettingsKey, "ShowAdvert"), std::nullopt);
}

// Only a hand edit stores a negative interval; the cycle would wrap it to a
// wait of weeks.
TEST_F(MonitorSettingsTest, ANegativeStoredIntervalLoadsAsZero) {
  const std::vector<std::pair<uint32_t, int32_t>> cases = {
      {0xfffffffbu, 0}, {0xffffffffu, 0}, {0x80000000u, 0}, {0u, 0}, {5u, 5}, {0x7fffffffu, 0x7fffffff}};
  for (const auto& [stored, loaded] : cases) {
    EXPECT_EQ(LoadStoredNumber("UpdateInterval", stored, &MonitorSettings::UpdateInterval), loaded) << stored;
  }
}

// Only a hand edit stores checks at once outside 1 to 64; they count as
// the default.
TEST_F(MonitorSettingsTest, ChecksAtOnceOutsideTheirBoundsLoadAsTheDefault) {
  const std::vector<std::pair<uint32_t, int32_t>> cases = {
      {0u, 16}, {65u, 16}, {0xffffffffu, 16}, {0x80000000u, 16}, {1u, 1}, {64u, 64}, {7u, 7}};
  for (const auto& [stored, loaded] : cases) {
    EXPECT_EQ(LoadStoredNumber("ParallelChecks", stored, &MonitorSettings::ParallelChecks), loaded) << stored;
  }
}

TEST_F(MonitorSettingsTest, SaveSettingsLeavesTheSiteCountAlone) {
  SiteList table;
  table.AppendRow("http://127.0.0.1/a", "", {});
  SaveSites(m_store, table);
  MonitorSettings settings;
  SaveSettings(m_store, settings);
  EXPECT_EQ(m_store.ReadDword(kSettingsKey, "NumSites"), 1u);
  EXPECT_EQ(LoadRows().size(), 1u);
}

TEST_F(MonitorSettingsTest, MistypedOrOddSettingsLoadAsTheStoreHasThem) {
  // Of another kind: missing, so the default.
  ASSERT_TRUE(m_store.WriteText(kSettingsKey, "UpdateInterval", "5"));
  ASSERT_TRUE(m_store.WriteDword(kSettingsKey, "UpdateMetric", 1));
  ASSERT_TRUE(m_store.WriteBinary(kSettingsKey, "SmtpServer", std::vector<uint8_t>{'a', 0}));
  // A text other than the three units is kept as it is.
  ASSERT_TRUE(m_store.WriteText(kSettingsKey, "SenderEmail", "from@127.0.0.1"));
  ASSERT_TRUE(m_store.WriteText(kSettingsKey, "EmailAddress", std::string("to@127.0.0.1\0junk", 17)));
  // Value names in another letter case are the same values.
  ASSERT_TRUE(m_store.WriteDword(kSettingsKey, "checkforchanges", 1));
  MonitorSettings settings;
  settings.UpdateInterval = 3;
  settings.UpdateMetric.Set("seconds");
  settings.SmtpServer.Set("x");
  SiteList table;
  LoadSettings(m_store, settings, table);
  EXPECT_EQ(settings.UpdateInterval, 10);
  EXPECT_EQ(settings.UpdateMetric.Get(), "minutes");
  EXPECT_EQ(settings.SmtpServer.Get(), "");
  EXPECT_EQ(settings.SenderEmail.Get(), "from@127.0.0.1");
  EXPECT_EQ(settings.EmailAddress.Get(), "to@127.0.0.1");
  EXPECT_EQ(settings.CheckForChanges, 1);

  ASSERT_TRUE(m_store.WriteText(kSettingsKey, "UpdateMetric", "fortnights"));
  LoadSettings(m_store, settings, table);
  EXPECT_EQ(settings.UpdateMetric.Get(), "fortnights");
}

TEST_F(MonitorSettingsTest, OnlyChangedSurvivesARestartAndFingerprintsAlways) {
  const std::vector<std::string> statuses = {"CHANGED",        "SERVER DOWN", "WAS DOWN", "No Connection",
                                             "Page Not Found", "OK 12:00:00", "",         "changed",
                                             "CHANGED ",       " CHANGED",    "OK"};
  SiteList table;
  for (size_t i = 0; i < statuses.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    table.AppendRow("http://127.0.0.1/" + std::to_string(i), statuses[i],
                    {0x80000000u + n, 0xffffffffu - n, 0xdeadbeefu ^ n, n});
  }
  SaveSites(m_store, table);
  // Every status is stored as it stood.
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(m_store.ReadText(SiteKey(static_cast<int>(i)), "Status"), statuses[i]);
  }

  const std::vector<LoadedRow> rows = LoadRows();
  ASSERT_EQ(rows.size(), statuses.size());
  for (size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(statuses[i]);
    const uint32_t n = static_cast<uint32_t>(i);
    const LoadedRow expected{"http://127.0.0.1/" + std::to_string(i),
                             i == 0 ? "CHANGED" : "",
                             {0x80000000u + n, 0xffffffffu - n, 0xdeadbeefu ^ n, n}};
    EXPECT_EQ(rows[i], expected);
  }
}

TEST_F(MonitorSettingsTest, AShorterListLeavesTheOldKeysButLoadsOnlyItsOwnRows) {
  SiteList table;
  for (int i = 0; i < 5; ++i) table.AppendRow("http://127.0.0.1/" + std::to_string(i), "", {1, 2, 3, 4});
  SaveSites(m_store, table);
  table.DeleteRow(4);
  table.DeleteRow(1);
  SaveSites(m_store, table);

  EXPECT_EQ(m_store.ReadDword(kSettingsKey, "NumSites"), 3u);
  EXPECT_TRUE(m_store.OpenKey(SiteKey(3)));
  EXPECT_TRUE(m_store.OpenKey(SiteKey(4)));
  EXPECT_EQ(m_store.ReadText(SiteKey(3), "URL"), "http://127.0.0.1/3");
  const std::vector<LoadedRow> rows = LoadRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].address, "http://127.0.0.1/0");
  EXPECT_EQ(rows[1].address, "http://127.0.0.1/2");
  EXPECT_EQ(rows[2].address, "http://127.0.0.1/3");
}

TEST_F(MonitorSettingsTest, ASiteWithoutAddressIsSkippedAndTheNextKeepsItsOwnValues) {
  SiteList table;
  table.AppendRow("http://127.0.0.1/0", "CHANGED", {10, 11, 12, 13});
  table.AppendRow("http://127.0.0.1/1", "CHANGED", {20, 21, 22, 23});
  table.AppendRow("http://127.0.0.1/2", "CHANGED", {30, 31, 32, 33});
  SaveSites(m_store, table);
  // Edited by hand: position 1 loses its address, position 2 its status.
  ASSERT_TRUE(m_store.WriteText(SiteKey(1), "URL", ""));
  ASSERT_TRUE(m_store.WriteText(SiteKey(2), "Status", "WAS DOWN"));

  const std::vector<LoadedRow> expected = {{"http://127.0.0.1/0", "CHANGED", {10, 11, 12, 13}},
                                           {"http://127.0.0.1/2", "", {30, 31, 32, 33}}};
  EXPECT_EQ(LoadRows(), expected);

  ASSERT_TRUE(m_store.DeleteValue(SiteKey(1), "URL"));
  EXPECT_EQ(LoadRows(), expected);
}

TEST_F(MonitorSettingsTest, MissingValuesOfASiteReadAsEmptyOrZero) {
  ASSERT_TRUE(m_store.WriteDword(kSettingsKey, "NumSites", 1));
  ASSERT_TRUE(m_store.WriteText(SiteKey(0), "URL", std::string("http://127.0.0.1/\0tail", 22)));
  ASSERT_TRUE(m_store.WriteDword(SiteKey(0), "C2", 0x90000000u));
  ASSERT_TRUE(m_store.WriteText(SiteKey(0), "C3", "7"));
  const std::vector<LoadedRow> expected = {{"http://127.0.0.1/", "", {0, 0x90000000u, 0, 0}}};
  EXPECT_EQ(LoadRows(), expected);
}

TEST_F(MonitorSettingsTest, SiteCountOutOfRangeGivesOnlyTheRowsThatExist) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(m_store.WriteText(SiteKey(i), "URL", "http://127.0.0.1/"));
  // A negative count says nothing about the list: every stored site loads.
  const std::vector<std::pair<uint32_t, size_t>> cases = {{0u, 0},  {1u, 1},          {2u, 2},
                                                          {50u, 2}, {0xffffffffu, 2}, {0x80000000u, 2}};
  for (const auto& [numSites, rows] : cases) {
    SCOPED_TRACE(numSites);
    ASSERT_TRUE(m_store.WriteDword(kSettingsKey, "NumSites", numSites));
    EXPECT_EQ(LoadRows().size(), rows);
  }
}

// A count that is not a non-negative dword (a hand edit, another program) is
// unknown: every stored site loads in its order, and the next save stores the
// true count, so the list survives the exit and the next start.
TEST_F(MonitorSettingsTest, AnUnknownSiteCountKeepsTheWholeList) {
  const std::vector<LoadedRow> expected = {{"http://127.0.0.1/0", "CHANGED", {1, 2, 3, 4}},
                                           {"http://127.0.0.1/2", "", {5, 6, 7, 8}},
                                           {"http://127.0.0.1/10", "CHANGED", {9, 9, 9, 9}}};
  struct Case {
    const char* name;
    std::function<bool(RegistryStore&)> write;
  };
  const std::vector<Case> cases = {
      {"negative", [](RegistryStore& s) { return s.WriteDword(kSettingsKey, "NumSites", 0xfffffffeu); }},
      {"text", [](RegistryStore& s) { return s.WriteText(kSettingsKey, "NumSites", "3"); }},
      {"binary",
       [](RegistryStore& s) { return s.WriteBinary(kSettingsKey, "NumSites", std::vector<uint8_t>{3}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    RegistryStore store(folder / "registry.db");
    // Positions 0, 2 and 10, written out of order.
    for (const auto& [position, row] :
         {std::pair{10, expected[2]}, std::pair{0, expected[0]}, std::pair{2, expected[1]}}) {
      ASSERT_TRUE(store.WriteText(SiteKey(position), "URL", row.address));
      ASSERT_TRUE(store.WriteText(SiteKey(position), "Status", row.status));
      const SiteFingerprint& f = row.fingerprint;
      const std::pair<const char*, uint32_t> values[] = {
          {"C1", f.C1}, {"C2", f.C2}, {"C3", f.C3}, {"C4", f.C4}};
      for (const auto& [name, value] : values) ASSERT_TRUE(store.WriteDword(SiteKey(position), name, value));
    }
    ASSERT_TRUE(c.write(store));

    MonitorSettings settings;
    SiteList table;
    LoadSettings(store, settings, table);
    EXPECT_EQ(Rows(table), expected);
    ASSERT_EQ(SaveSites(store, table).kind, StoreSaveResult::Kind::Saved);
    EXPECT_EQ(store.ReadDword(kSettingsKey, "NumSites"), 3u);
    MonitorSettings again;
    SiteList reloaded;
    LoadSettings(store, again, reloaded);
    EXPECT_EQ(Rows(reloaded), expected);
  }
}

void SeedTwoSites(RegistryStore& store) {
  MonitorSettings settings;
  settings.ReadTerms = 1;
  settings.UpdateInterval = 3;
  ASSERT_EQ(SaveSettings(store, settings).kind, StoreSaveResult::Kind::Saved);
  SiteList table;
  table.AppendRow("http://127.0.0.1/a", "CHANGED", {1, 2, 3, 4});
  table.AppendRow("http://127.0.0.1/b", "", {5, 6, 7, 8});
  ASSERT_EQ(SaveSites(store, table).kind, StoreSaveResult::Kind::Saved);
}

// A store that cannot be read at the start gives no first run: nothing is
// loaded, the reason is told, and no save of the run reaches the file.
TEST_F(MonitorSettingsTest, AStoreLockedAtTheStartIsNeitherLoadedNorWrittenOver) {
  const std::filesystem::path file = m_folder / "locked.db";
  {
    RegistryStore seeding(file);
    SeedTwoSites(seeding);
  }
  {
    test::OtherConnection lock(file, test::kExclusiveLockSql);
    ASSERT_TRUE(lock.ok());
    RegistryStore store(file, 200);
    MonitorSettings settings;
    SiteList table;
    const StoreLoadResult loaded = LoadSettings(store, settings, table);
    EXPECT_EQ(loaded.kind, StoreLoadResult::Kind::Unreadable);
    EXPECT_EQ(loaded.file, file);
    EXPECT_EQ(loaded.reason, "database is locked");
    EXPECT_EQ(table.RowCount(), 0);
    EXPECT_EQ(settings.ReadTerms, 0);

    table.AppendRow("http://127.0.0.1/new", "", {});
    settings.ReadTerms = 1;
    EXPECT_EQ(SaveSettings(store, settings).kind, StoreSaveResult::Kind::Refused);
    EXPECT_EQ(SaveSites(store, table).kind, StoreSaveResult::Kind::Refused);
  }
  RegistryStore store(file);
  MonitorSettings settings;
  SiteList table;
  EXPECT_EQ(LoadSettings(store, settings, table).kind, StoreLoadResult::Kind::Loaded);
  const std::vector<LoadedRow> expected = {{"http://127.0.0.1/a", "CHANGED", {1, 2, 3, 4}},
                                           {"http://127.0.0.1/b", "", {5, 6, 7, 8}}};
  EXPECT_EQ(Rows(table), expected);
  EXPECT_EQ(settings.ReadTerms, 1);
}

// The store opens, but reading it fails half-way: no part of what was read
// is taken for the stored list, and the store takes no writes afterwards.
TEST_F(MonitorSettingsTest, AReadThatFailsDuringTheLoadLoadsNothingAndRefusesSaves) {
  const std::filesystem::path file = m_folder / "damaged-later.db";
  {
    RegistryStore seeding(file);
    SiteList many;
    for (int i = 0; i < 400; ++i) many.AppendRow("http://127.0.0.1/" + std::to_string(i), "", {1, 1, 1, 1});
    ASSERT_EQ(SaveSites(seeding, many).kind, StoreSaveResult::Kind::Saved);
  }
  RegistryStore store(file);
  ASSERT_TRUE(store.IsOpen());
  {
    // Damaged under the open store, after its check.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(0, std::ios::end);
    const std::streamoff size = bytes.tellp();
    ASSERT_GT(size, 16384 * 4);
    const std::string garbage(static_cast<size_t>(size - 16384 * 2), '\xa5');
    bytes.seekp(16384 * 2);
    bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  StoreLoadResult loaded;
  MonitorSettings settings;
  SiteList table;
  // On a thread of its own, whose connection reads the file afresh.
  std::thread([&] { loaded = LoadSettings(store, settings, table); }).join();
  EXPECT_EQ(loaded.kind, StoreLoadResult::Kind::Unreadable);
  EXPECT_FALSE(loaded.reason.empty());
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_FALSE(store.AcceptsWrites());
  EXPECT_EQ(SaveSites(store, table).kind, StoreSaveResult::Kind::Refused);
}

TEST_F(MonitorSettingsTest, ADamagedStoreIsReportedWithWhereItsCopyWasKept) {
  const std::filesystem::path file = m_folder / "other.db";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(8192, 'x');
  }
  RegistryStore store(file);
  MonitorSettings settings;
  SiteList table;
  const StoreLoadResult loaded = LoadSettings(store, settings, table);
  EXPECT_EQ(loaded.kind, StoreLoadResult::Kind::Replaced);
  EXPECT_EQ(loaded.movedAside, store.movedAsidePath());
  EXPECT_TRUE(std::filesystem::is_regular_file(loaded.movedAside));
  // A fresh store begins and takes saves.
  EXPECT_EQ(SaveSettings(store, settings).kind, StoreSaveResult::Kind::Saved);
}

// A save that the disk cannot take says so with the file and the reason,
// and leaves the stored list as the last save that succeeded left it.
TEST_F(MonitorSettingsTest, ASaveOnAFullDiskFailsAndKeepsTheLastList) {
  SeedTwoSites(m_store);
  SiteList table;
  table.AppendRow("http://127.0.0.1/changed", "", {});
  MonitorSettings settings;
  settings.UpdateInterval = 99;
  StoreSaveResult sites;
  StoreSaveResult saved;
  {
    test::FullDisk full;
    ASSERT_TRUE(full.ok());
    sites = SaveSites(m_store, table);
    saved = SaveSettings(m_store, settings);
  }
  for (const StoreSaveResult& result : {sites, saved}) {
    EXPECT_EQ(result.kind, StoreSaveResult::Kind::Failed);
    EXPECT_EQ(result.file, m_folder / "registry.db");
    EXPECT_FALSE(result.reason.empty());
  }
  EXPECT_EQ(LoadRows().size(), 2u);
  MonitorSettings loaded;
  SiteList loadedTable;
  EXPECT_EQ(LoadSettings(m_store, loaded, loadedTable).kind, StoreLoadResult::Kind::Loaded);
  EXPECT_EQ(loaded.UpdateInterval, 3);
  // Nothing else changes: the next save goes through.
  EXPECT_EQ(SaveSites(m_store, table).kind, StoreSaveResult::Kind::Saved);
  EXPECT_EQ(LoadRows().size(), 1u);
}

// The place and names of the stored values are what every existing user's
// data is under: they are spelt out here rather than taken from the code.
TEST_F(MonitorSettingsTest, ValuesLiveUnderTheLiteralRootKeyAndNames) {
  MonitorSettings settings;
  SetEveryField(settings);
  SaveSettings(m_store, settings);
  SiteList table;
  table.AppendRow("http://127.0.0.1/a", "CHANGED", {11, 12, 13, 14});
  SaveSites(m_store, table);

  const std::string settingsKey = "software\\OrchardGateworks\\Ridge Sentinel\\Settings";
  const std::string site0 = "software\\OrchardGateworks\\Ridge Sentinel\\Site0";
  EXPECT_EQ(m_store.ReadDword(settingsKey, "NumSites"), 1u);
  EXPECT_EQ(m_store.ReadDword(settingsKey, "ReadTerms"), 6u);
  EXPECT_EQ(m_store.ReadDword(settingsKey, "UpdateInterval"), 7u);
  EXPECT_EQ(m_store.ReadText(settingsKey, "UpdateMetric"), "hours");
  EXPECT_EQ(m_store.ReadText(settingsKey, "SmtpServer"), "smtp.127.0.0.1");
  EXPECT_EQ(m_store.ReadText(site0, "URL"), "http://127.0.0.1/a");
  EXPECT_EQ(m_store.ReadText(site0, "Status"), "CHANGED");
  EXPECT_EQ(m_store.ReadDword(site0, "C1"), 11u);
  EXPECT_EQ(m_store.ReadDword(site0, "C4"), 14u);

  // And what another program wrote there is what loads.
  RegistryStore other(m_folder / "other.db");
  ASSERT_TRUE(other.WriteDword(settingsKey, "NumSites", 2));
  ASSERT_TRUE(other.WriteDword(settingsKey, "CheckForChanges", 1));
  ASSERT_TRUE(other.WriteText(settingsKey, "SenderEmail", "from@127.0.0.1"));
  ASSERT_TRUE(
      other.WriteText("software\\OrchardGateworks\\Ridge Sentinel\\Site1", "URL", "http://127.0.0.1/b"));
  ASSERT_TRUE(other.WriteDword("software\\OrchardGateworks\\Ridge Sentinel\\Site1", "C2", 22));
  MonitorSettings loaded;
  SiteList loadedTable;
  LoadSettings(other, loaded, loadedTable);
  EXPECT_EQ(loaded.CheckForChanges, 1);
  EXPECT_EQ(loaded.SenderEmail.Get(), "from@127.0.0.1");
  ASSERT_EQ(loadedTable.RowCount(), 1);
  EXPECT_EQ(loadedTable.ReadRow(0).address, "http://127.0.0.1/b");
  EXPECT_EQ(loadedTable.ReadRow(0).fingerprint->Get(), (SiteFingerprint{0, 22, 0, 0}));
}

// Runs the body in a child process whose memory may grow by at most 1 GiB
// and which may run for at most 60 seconds; true when it ended in time and
// answered true. What the child uses must have been closed in the parent.
bool RunsWithinBounds(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    long dataKiB = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmData:", 0) == 0) dataKiB = std::stol(line.substr(7));
    }
    const rlimit limit{static_cast<rlim_t>(dataKiB + (1 << 20)) * 1024,
                       static_cast<rlim_t>(dataKiB + (1 << 20)) * 1024};
    ::setrlimit(RLIMIT_DATA, &limit);
    ::alarm(60);
    // Running out of the memory allowed ends the child, and only the child.
    try {
      std::_Exit(body() ? 0 : 1);
    } catch (...) {
      std::_Exit(2);
    }
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A damaged or hand-edited "NumSites" of 2^31 - 1: the load costs what the
// stored list costs and gives the rows the loop over every position gives.
TEST_F(MonitorSettingsTest, AHugeSiteCountLoadsTheRowsThatExistInTheirOrder) {
  const std::filesystem::path file = m_folder / "huge.db";
  const std::string root = kRegistryRoot;
  {
    RegistryStore store(file);
    ASSERT_TRUE(store.WriteDword(root + "\\Settings", "NumSites", 0x7fffffffu));
    const std::vector<std::pair<const char*, uint32_t>> keys = {
        {"Site10", 10}, {"Site0", 0},          {"SITE3", 3},           {"site2", 2},
        {"Site007", 7}, {"Site-1", 1},         {"Site 4", 4},          {"Sitex", 5},
        {"Site", 6},    {"Site2147483647", 8}, {"Site99999999999", 9},
    };
    for (const auto& [name, n] : keys) {
      ASSERT_TRUE(store.WriteText(root + "\\" + name, "URL", "http://127.0.0.1/" + std::to_string(n)));
      ASSERT_TRUE(store.WriteDword(root + "\\" + name, "C1", n));
    }
    // A key inside a site key is not a site of its own.
    ASSERT_TRUE(store.WriteText(root + "\\Site11\\Site12", "URL", "http://127.0.0.1/12"));
    // Keys beside the root are not the root's.
    ASSERT_TRUE(store.WriteText("software\\OrchardGateworks\\Site13", "URL", "http://127.0.0.1/13"));
  }
  const std::vector<LoadedRow> expected = {{"http://127.0.0.1/0", "", {0, 0, 0, 0}},
                                           {"http://127.0.0.1/2", "", {2, 0, 0, 0}},
                                           {"http://127.0.0.1/3", "", {3, 0, 0, 0}},
                                           {"http://127.0.0.1/10", "", {10, 0, 0, 0}}};
  const auto load = [&file] {
    RegistryStore store(file);
    MonitorSettings settings;
    SiteList table;
    const StoreLoadResult loaded = LoadSettings(store, settings, table);
    return std::make_pair(loaded.kind, Rows(table));
  };
  ASSERT_TRUE(RunsWithinBounds([&] {
    const auto [kind, rows] = load();
    return kind == StoreLoadResult::Kind::Loaded && rows == expected;
  }));
  const auto [kind, rows] = load();
  EXPECT_EQ(kind, StoreLoadResult::Kind::Loaded);
  EXPECT_EQ(rows, expected);
}

// The user deletes and adds rows while the check cycle saves: every save
// stores the list as it stood at one moment, each site with its own status
// and record, and the count that goes with them.
TEST_F(MonitorSettingsTest, ASaveWhileRowsChangeStoresOneMomentOfTheList) {
  SiteList table;
  for (int i = 0; i < 20; ++i)
    table.AppendRow("http://127.0.0.1/" + std::to_string(i), "CHANGED", {static_cast<uint32_t>(i), 7, 7, 7});
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (int n = 20; !done; n += 2) {
      table.DeleteRows({0, 1});
      table.Load({{"http://127.0.0.1/" + std::to_string(n), "CHANGED", {static_cast<uint32_t>(n), 7, 7, 7}},
                  {"http://127.0.0.1/" + std::to_string(n + 1),
                   "CHANGED",
                   {static_cast<uint32_t>(n + 1), 7, 7, 7}}});
    }
  });
  for (int round = 0; round < 5; ++round) {
    SaveSites(m_store, table);
    const std::optional<uint32_t> count = m_store.ReadDword(kSettingsKey, "NumSites");
    EXPECT_TRUE(count == 20u || count == 18u);
    const std::vector<LoadedRow> rows = LoadRows();
    EXPECT_EQ(rows.size(), count.value_or(0));
    for (const LoadedRow& row : rows)
      EXPECT_EQ(row.address, "http://127.0.0.1/" + std::to_string(row.fingerprint.C1));
  }
  done = true;
  editor.join();
}

// The check cycle saves the site list while the UI thread saves settings.
TEST_F(MonitorSettingsTest, SitesAndSettingsSavedFromTwoThreadsAtOnce) {
  SiteList table;
  for (int i = 0; i < 200; ++i) table.AppendRow("http://127.0.0.1/" + std::to_string(i), "", {1, 2, 3, 4});
  std::thread checkCycle([&] {
    for (int round = 0; round < 10; ++round) SaveSites(m_store, table);
  });
  MonitorSettings settings;
  for (int round = 0; round < 30; ++round) {
    settings.UpdateInterval = round;
    SaveSettings(m_store, settings);
  }
  checkCycle.join();

  MonitorSettings loaded;
  SiteList loadedTable;
  LoadSettings(m_store, loaded, loadedTable);
  EXPECT_EQ(loaded.UpdateInterval, 29);
  EXPECT_EQ(loadedTable.RowCount(), 200);
}

// Rows with and without filters (and a trusted certificate) come back as
// saved; a row without them is stored as before, with no such values in its
// key.
TEST_F(MonitorSettingsTest, FiltersComeBackWithTheirRows) {
  const std::vector<SiteListRow> rows = {
      {"http://127.0.0.1/plain", "CHANGED", {1, 2, 3, 4}},
      {"http://127.0.0.1/all", "", {5, 6, 7, 8}, {"#main", ".advert\n#clock", "^Updated\n\\d+ visitors"}},
      {"http://127.0.0.1/only", "", {}, {"//div[@id='x']", "", ""}},
      {"http://127.0.0.1/lines", "CHANGED", {9, 9, 9, 9}, {"", "", "^Updated"}},
      {"http://127.0.0.1/utf8", "", {}, {"", "p.caf\xc3\xa9", ""}},
      {"https://127.0.0.1/own", "", {}, {}, "AB:CD:EF"},
  };
  SiteList table;
  table.Load(rows);
  ASSERT_EQ(SaveSites(m_store, table).kind, StoreSaveResult::Kind::Saved);

  EXPECT_EQ(m_store.ReadText(SiteKey(1), "Only"), "#main");
  EXPECT_EQ(m_store.ReadText(SiteKey(1), "Ignore"), ".advert\n#clock");
  EXPECT_EQ(m_store.ReadText(SiteKey(1), "IgnoreLines"), "^Updated\n\\d+ visitors");
  for (const char* name : {"Only", "Ignore", "IgnoreLines"})
    EXPECT_FALSE(m_store.HasValue(SiteKey(0), name)) << name;
  EXPECT_FALSE(m_store.HasValue(SiteKey(3), "Only"));
  EXPECT_EQ(m_store.ReadText(SiteKey(3), "IgnoreLines"), "^Updated");
  EXPECT_EQ(m_store.ReadText(SiteKey(5), "PinnedCertificate"), "AB:CD:EF");
  EXPECT_FALSE(m_store.HasValue(SiteKey(1), "PinnedCertificate"));

  MonitorSettings settings;
  SiteList loaded;
  LoadSettings(m_store, settings, loaded);
  EXPECT_EQ(loaded.ReadAll(), rows);
}

// Positions move when rows are deleted: a row saved where a filtered row
// stood before gets none of its filters, nor the certificate it trusted.
TEST_F(MonitorSettingsTest, ARowSavedWhereAFilteredRowStoodHasNoFilters) {
  SiteList table;
  table.Load({{"http://127.0.0.1/a", "", {}, {"#a", "#b", "^c"}, "AB:CD"}, {"http://127.0.0.1/b", "", {}}});
  ASSERT_EQ(SaveSites(m_store, table).kind, StoreSaveResult::Kind::Saved);
  table.DeleteRows({0});
  table.AppendRow("http://127.0.0.1/c", "", {});
  ASSERT_EQ(SaveSites(m_store, table).kind, StoreSaveResult::Kind::Saved);

  MonitorSettings settings;
  SiteList loaded;
  LoadSettings(m_store, settings, loaded);
  EXPECT_EQ(loaded.ReadAll(),
            (std::vector<SiteListRow>{{"http://127.0.0.1/b", "", {}}, {"http://127.0.0.1/c", "", {}}}));
}

// Filters another program (or a hand edit) wrote load as they are stored.
TEST_F(MonitorSettingsTest, StoredFilterTextsLoadAsWritten) {
  ASSERT_TRUE(m_store.WriteDword(kSettingsKey, "NumSites", 1));
  ASSERT_TRUE(m_store.WriteText(SiteKey(0), "URL", "http://127.0.0.1/"));
  ASSERT_TRUE(m_store.WriteText(SiteKey(0), "Ignore", "div["));
  ASSERT_TRUE(m_store.WriteDword(SiteKey(0), "Only", 7));  // not a text: no filter
  MonitorSettings settings;
  SiteList loaded;
  LoadSettings(m_store, settings, loaded);
  ASSERT_EQ(loaded.RowCount(), 1);
  EXPECT_EQ(loaded.Filters(0), (SiteFilterTexts{"", "div[", ""}));
}

// What the load reads of each site key below "NumSites": every value a row
// is stored with, a missing one as none, and of the status whether it is a
// confirmed change (a row that keeps its loaded form keeps the status it
// was last stored with).
using StoredRowValues = std::vector<std::optional<std::string>>;
std::vector<StoredRowValues> StoredSites(RegistryStore& store) {
  std::vector<StoredRowValues> rows;
  const uint32_t count = store.ReadDword(kSettingsKey, "NumSites").value_or(0);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = SiteKey(static_cast<int>(i));
    StoredRowValues values;
    for (const char* name : {"URL", "Only", "Ignore", "IgnoreLines", "PinnedCertificate"})
      values.push_back(store.ReadText(key, name));
    values.push_back(store.ReadText(key, "Status") == "CHANGED" ? "CHANGED" : "");
    for (const char* name : {"C1", "C2", "C3", "C4"}) {
      const std::optional<uint32_t> number = store.ReadDword(key, name);
      values.push_back(number ? std::optional(std::to_string(*number)) : std::nullopt);
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

// A save that knows what the store holds writes only what changed; after
// every kind of edit the store must read as a save of every row leaves it.
TEST_F(MonitorSettingsTest, SavingWhatChangedStoresWhatSavingEveryRowStores) {
  const auto seed = [](RegistryStore& store) {
    SiteList table;
    table.Load({{"http://127.0.0.1/0", "OK 10:00:00", {1, 1, 1, 1}},
                {"http://127.0.0.1/1", "CHANGED", {2, 2, 2, 2}, {"#a", "", ""}},
                {"http://127.0.0.1/gone", "", {}},
                {"http://127.0.0.1/3", "SERVER DOWN", {3, 3, 3, 3}, {}, "AB:CD"},
                {"http://127.0.0.1/4", "", {4, 4, 4, 4}}});
    SaveSites(store, table);
    // A key without an address: the load skips it and the rows after it
    // move up one place.
    store.DeleteValue(SiteKey(2), "URL");
  };
  struct Edit {
    const char* name;
    std::function<void(SiteList&)> apply;
  };
  const std::vector<Edit> edits = {
      {"nothing", [](SiteList&) {}},
      {"a status", [](SiteList& t) { t.SetStatus(0, "http://127.0.0.1/0", "No Connection"); }},
      {"a change confirmed", [](SiteList& t) { t.SetStatus(2, "http://127.0.0.1/3", "CHANGED"); }},
      {"a fingerprint",
       [](SiteList& t) {
         t.ReadRow(3).fingerprint->Set({9, 8, 7, 6});
       }},
      {"filters",
       [](SiteList& t) {
         t.SetFilters(1, {"", "#b", "^x"});
       }},
      {"filters gone", [](SiteList& t) { t.SetFilters(1, {}); }},
      {"a certificate gone", [](SiteList& t) { t.SetPinnedCertificate(2, ""); }},
      {"a row deleted", [](SiteList& t) { t.DeleteRow(0); }},
      {"rows added",
       [](SiteList& t) {
         t.AppendNew({"http://127.0.0.1/new1", "http://127.0.0.1/new2", "http://127.0.0.1/new3"});
       }},
      {"the last rows deleted",
       [](SiteList& t) {
         t.DeleteRows({4, 5});
       }},
      {"a row added where one stood", [](SiteList& t) { t.AppendNew({"http://127.0.0.1/new2"}); }},
      {"every row deleted",
       [](SiteList& t) {
         t.DeleteRows({0, 1, 2, 3, 4});
       }},
      {"a row again", [](SiteList& t) { t.AppendNew({"http://127.0.0.1/again"}); }},
  };

  RegistryStore& changed = m_store;
  RegistryStore whole(m_folder / "whole.db");
  seed(changed);
  seed(whole);
  StoredSiteImage image;
  MonitorSettings settings;
  SiteList table;
  ASSERT_EQ(LoadSettings(changed, settings, table, &image).kind, StoreLoadResult::Kind::Loaded);
  ASSERT_EQ(table.RowCount(), 4);
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.apply(table);
    ASSERT_EQ(SaveSites(changed, table, &image).kind, StoreSaveResult::Kind::Saved);
    ASSERT_EQ(SaveSites(whole, table).kind, StoreSaveResult::Kind::Saved);
    EXPECT_EQ(StoredSites(changed), StoredSites(whole));
  }
}

// The rows that did not change are not written again: a value another
// program put into such a row's key stays.
TEST_F(MonitorSettingsTest, SavingWhatChangedLeavesTheOtherRowsKeysAlone) {
  SiteList seeded;
  seeded.Load({{"http://127.0.0.1/a", "", {1, 1, 1, 1}}, {"http://127.0.0.1/b", "", {2, 2, 2, 2}}});
  SaveSites(m_store, seeded);
  StoredSiteImage image;
  MonitorSettings settings;
  SiteList table;
  LoadSettings(m_store, settings, table, &image);
  ASSERT_TRUE(m_store.WriteText(SiteKey(0), "Marker", "left alone"));
  for (const char* status : {"CHANGED", "No Connection", "OK 10:20:30"}) {
    table.SetStatus(1, "http://127.0.0.1/b", status);
    ASSERT_EQ(SaveSites(m_store, table, &image).kind, StoreSaveResult::Kind::Saved);
    EXPECT_EQ(m_store.ReadText(SiteKey(0), "Marker"), "left alone");
    EXPECT_EQ(m_store.ReadText(SiteKey(1), "Status"), status) << "a changed row carries its status";
  }
}

// A save that fails leaves the store as it was, so the next save writes
// what the failed one did not.
TEST_F(MonitorSettingsTest, AfterAFailedSaveTheNextWritesWhatItCouldNot) {
  SiteList seeded;
  seeded.Load({{"http://127.0.0.1/a", "", {1, 1, 1, 1}}});
  SaveSites(m_store, seeded);
  StoredSiteImage image;
  MonitorSettings settings;
  SiteList table;
  LoadSettings(m_store, settings, table, &image);
  table.SetStatus(0, "http://127.0.0.1/a", "CHANGED");
  table.AppendNew({"http://127.0.0.1/b"});
  {
    test::OtherConnection writer(m_folder / "registry.db",
                                 "BEGIN IMMEDIATE; INSERT INTO reg_key VALUES('x');");
    ASSERT_TRUE(writer.ok());
    m_store.LimitThisThreadsWaits(50);
    EXPECT_EQ(SaveSites(m_store, table, &image).kind, StoreSaveResult::Kind::Failed);
  }
  m_store.LimitThisThreadsWaits(5000);
  ASSERT_EQ(SaveSites(m_store, table, &image).kind, StoreSaveResult::Kind::Saved);
  const std::vector<LoadedRow> expected = {{"http://127.0.0.1/a", "CHANGED", {1, 1, 1, 1}},
                                           {"http://127.0.0.1/b", "", {}}};
  EXPECT_EQ(LoadRows(), expected);
}

}  // namespace
}  // namespace rs
