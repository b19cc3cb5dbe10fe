#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <thread>

#include "full_disk.h"
#include "other_connection.h"
#include "temp_folder.h"

namespace rs {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL on the file with a connection of its own, as the sqlite3 tool would.
bool RunSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Each row of the query's answer, its columns joined with '|'.
std::vector<std::string> QueryRows(const std::filesystem::path& file, const char* sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (c > 0) row += '|';
        row += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

class RegistryStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return m_folder / "registry.db"; }

  test::TempFolder m_folder;
};

TEST_F(RegistryStoreTest, DwordsRoundTripBitForBit) {
  RegistryStore store(File());
  ASSERT_TRUE(store.IsOpen());
  const std::vector<uint32_t> values = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xdeadbeefu, 0xffffffffu};
  for (uint32_t value : values) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store.WriteDword("a\\b", "V", value));
    EXPECT_EQ(store.ReadDword("a\\b", "V"), value);
  }
}

// Giving the cache back between uses changes nothing that the store
// answers, inside a transaction (where it leaves the open one alone) or out.
TEST_F(RegistryStoreTest, ReleasingMemoryKeepsEveryValue) {
  RegistryStore store(File());
  ASSERT_TRUE(store.IsOpen());
  ASSERT_TRUE(store.Transaction([&] {
    for (int i = 0; i < 500; ++i)
      if (!store.WriteText("Site" + std::to_string(i), "URL", "http://a.test/" + std::to_string(i)))
        return false;
    return true;
  }));
  store.ReleaseMemory();
  EXPECT_EQ(store.ReadText("Site7", "URL"), "http://a.test/7");
  EXPECT_TRUE(store.Transaction([&] {
    store.ReleaseMemory();
    return store.WriteDword("Site7", "C1", 9);
  }));
  store.ReleaseMemory();
  EXPECT_EQ(store.ReadDword("Site7", "C1"), 9u);
  EXPECT_EQ(store.ReadText("Site499", "URL"), "http://a.test/499");
}

TEST_F(RegistryStoreTest, TextsAndBinariesRoundTrip) {
  RegistryStore store(File());
  const std::vector<std::string> texts = {"", "http://127.0.0.1/", "OK 12:00:00",
                                          std::string("\xe9\xff\x80", 3)};
  for (const std::string& text : texts) {
    ASSERT_TRUE(store.WriteText("k", "T", text));
    EXPECT_EQ(store.ReadText("k", "T"), text);
  }
  Bytes every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  const std::vector<Bytes> binaries = {{}, {0, 0, 0}, every};
  for (const Bytes& binary : binaries) {
    ASSERT_TRUE(store.WriteBinary("k", "B", binary));
    EXPECT_EQ(store.ReadValue("k", "B", ValueKind::Binary), binary);
  }
}

TEST_F(RegistryStoreTest, TextEndsAtItsFirstZeroByte) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteText("k", "T", std::string("abc\0junk", 8)));
  EXPECT_EQ(store.ReadText("k", "T"), "abc");
}

// The file is meant to be readable with the sqlite3 tool: check the layout
// of the rows as another program sees them.
TEST_F(RegistryStoreTest, FileLayoutIsTheDocumentedOne) {
  {
    RegistryStore store(File());
    ASSERT_TRUE(store.WriteDword("software\\Maker\\Product", "N", 0x01020304u));
    ASSERT_TRUE(store.WriteText("software\\Maker\\Product", "S", "hi"));
    ASSERT_TRUE(store.WriteBinary("software\\Maker\\Product", "B", Bytes{9, 8}));
  }
  EXPECT_EQ(QueryRows(File(), "SELECT path FROM reg_key ORDER BY path"),
            (std::vector<std::string>{"software", "software\\Maker", "software\\Maker\\Product"}));
  EXPECT_EQ(
      QueryRows(File(), "SELECT key, name, kind, hex(data) FROM reg_value ORDER BY name"),
      (std::vector<std::string>{"software\\Maker\\Product|B|3|0908", "software\\Maker\\Product|N|4|04030201",
                                "software\\Maker\\Product|S|1|686900"}));
  EXPECT_EQ(QueryRows(File(), "SELECT count(*) FROM reg_key WHERE path = 'SOFTWARE\\MAKER'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(QueryRows(File(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(RegistryStoreTest, AValueOfAnotherKindCountsAsMissing) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("k", "Number", 7));
  ASSERT_TRUE(store.WriteText("k", "Text", "7"));
  ASSERT_TRUE(store.WriteBinary("k", "Binary", Bytes{7, 0, 0, 0}));
  EXPECT_EQ(store.ReadText("k", "Number"), std::nullopt);
  EXPECT_EQ(store.ReadValue("k", "Number", ValueKind::Binary), std::nullopt);
  EXPECT_EQ(store.ReadDword("k", "Text"), std::nullopt);
  EXPECT_EQ(store.ReadDword("k", "Binary"), std::nullopt);
  EXPECT_EQ(store.ReadText("k", "Binary"), std::nullopt);
  EXPECT_EQ(store.ReadDword("k", "Missing"), std::nullopt);
  EXPECT_EQ(store.ReadDword("other", "Number"), std::nullopt);
  // Overwriting with another kind replaces the value entirely.
  ASSERT_TRUE(store.WriteText("k", "Number", "seven"));
  EXPECT_EQ(store.ReadDword("k", "Number"), std::nullopt);
  EXPECT_EQ(store.ReadText("k", "Number"), "seven");
}

TEST_F(RegistryStoreTest, AnIntegerOfTheWrongSizeCountsAsMissing) {
  { RegistryStore store(File()); }
  ASSERT_TRUE(RunSql(File(),
                     "INSERT INTO reg_value VALUES('k', 'Short', 4, x'010203');"
                     "INSERT INTO reg_value VALUES('k', 'Long', 4, x'0102030405');"));
  RegistryStore store(File());
  EXPECT_EQ(store.ReadDword("k", "Short"), std::nullopt);
  EXPECT_EQ(store.ReadDword("k", "Long"), std::nullopt);
}

TEST_F(RegistryStoreTest, KeyPathsAndValueNamesIgnoreLetterCase) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("Software\\OrchardGateworks\\Site0", "NumSites", 1));
  EXPECT_TRUE(store.OpenKey("SOFTWARE\\orchardgateworks\\site0"));
  EXPECT_EQ(store.ReadDword("software\\ORCHARDGATEWORKS\\SITE0", "numsites"), 1u);
  // The same value in another spelling is overwritten, not doubled.
  ASSERT_TRUE(store.WriteDword("software\\orchardgateworks\\site0", "NUMSITES", 2));
  EXPECT_EQ(store.ReadDword("Software\\OrchardGateworks\\Site0", "NumSites"), 2u);
  ASSERT_TRUE(store.DeleteValue("SOFTWARE\\ORCHARDGATEWORKS\\SITE0", "numSites"));
  EXPECT_EQ(store.ReadDword("Software\\OrchardGateworks\\Site0", "NumSites"), std::nullopt);
}

TEST_F(RegistryStoreTest, KeysAreMadeWithTheirParents) {
  RegistryStore store(File());
  EXPECT_FALSE(store.OpenKey("a"));
  EXPECT_FALSE(store.OpenKey("a\\b\\c"));
  ASSERT_TRUE(store.CreateKey("a\\b\\c"));
  EXPECT_TRUE(store.OpenKey("a"));
  EXPECT_TRUE(store.OpenKey("a\\b"));
  EXPECT_TRUE(store.OpenKey("a\\b\\c"));
  EXPECT_FALSE(store.OpenKey("a\\b\\c\\d"));
  EXPECT_FALSE(store.OpenKey("b"));
  // A write makes its key too.
  ASSERT_TRUE(store.WriteText("x\\y", "v", "1"));
  EXPECT_TRUE(store.OpenKey("x"));
  EXPECT_TRUE(store.OpenKey("x\\y"));
  // Creating an existing key is fine.
  EXPECT_TRUE(store.CreateKey("a\\b"));
}

TEST_F(RegistryStoreTest, PathsWithEmptySegmentsAreRefused) {
  RegistryStore store(File());
  for (const char* key : {"\\a", "a\\", "a\\\\b"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(store.CreateKey(key));
    EXPECT_FALSE(store.WriteDword(key, "v", 1));
    EXPECT_FALSE(store.OpenKey(key));
  }
  EXPECT_FALSE(store.OpenKey("a"));
}

TEST_F(RegistryStoreTest, DeletingAMissingValueIsNoError) {
  RegistryStore store(File());
  EXPECT_TRUE(store.DeleteValue("nowhere", "nothing"));
  ASSERT_TRUE(store.WriteDword("k", "a", 1));
  ASSERT_TRUE(store.WriteDword("k", "b", 2));
  EXPECT_TRUE(store.DeleteValue("k", "a"));
  EXPECT_TRUE(store.DeleteValue("k", "a"));
  EXPECT_EQ(store.ReadDword("k", "a"), std::nullopt);
  EXPECT_EQ(store.ReadDword("k", "b"), 2u);
}

TEST_F(RegistryStoreTest, ValuesOutliveTheStore) {
  {
    RegistryStore store(File());
    ASSERT_TRUE(store.WriteText("k", "v", "kept"));
  }
  RegistryStore store(File());
  EXPECT_TRUE(store.movedAsidePath().empty());
  EXPECT_EQ(store.ReadText("k", "v"), "kept");
}

TEST_F(RegistryStoreTest, TransactionCommitsOrRollsBackAsAWhole) {
  RegistryStore store(File());
  EXPECT_TRUE(
      store.Transaction([&] { return store.WriteDword("k", "a", 1) && store.WriteDword("k", "b", 2); }));
  EXPECT_EQ(store.ReadDword("k", "a"), 1u);
  EXPECT_EQ(store.ReadDword("k", "b"), 2u);

  EXPECT_FALSE(store.Transaction([&] {
    store.WriteDword("k", "a", 10);
    store.DeleteValue("k", "b");
    // Reads inside see the transaction's own writes.
    EXPECT_EQ(store.ReadDword("k", "a"), 10u);
    return false;
  }));
  EXPECT_EQ(store.ReadDword("k", "a"), 1u);
  EXPECT_EQ(store.ReadDword("k", "b"), 2u);
}

TEST_F(RegistryStoreTest, NestedTransactionBelongsToTheOuterOne) {
  RegistryStore store(File());
  EXPECT_FALSE(store.Transaction([&] {
    EXPECT_TRUE(store.Transaction([&] { return store.WriteDword("k", "inner", 1); }));
    return false;
  }));
  EXPECT_EQ(store.ReadDword("k", "inner"), std::nullopt);

  EXPECT_TRUE(store.Transaction([&] {
    EXPECT_TRUE(store.Transaction([&] { return store.WriteDword("k", "inner", 2); }));
    return true;
  }));
  EXPECT_EQ(store.ReadDword("k", "inner"), 2u);
}

TEST_F(RegistryStoreTest, KeyMadeInARolledBackTransactionIsMadeAgainLater) {
  RegistryStore store(File());
  EXPECT_FALSE(store.Transaction([&] { return store.WriteDword("new\\key", "v", 1) && false; }));
  EXPECT_FALSE(store.OpenKey("new"));
  EXPECT_FALSE(store.OpenKey("new\\key"));
  ASSERT_TRUE(store.Transaction([&] { return store.WriteDword("new\\key", "v", 2); }));
  EXPECT_TRUE(store.OpenKey("new"));
  EXPECT_TRUE(store.OpenKey("new\\key"));
}

TEST_F(RegistryStoreTest, FolderIsMadeForTheUserOnly) {
  const std::filesystem::path file = m_folder / "one" / "two" / "registry.db";
  RegistryStore store(file);
  ASSERT_TRUE(store.IsOpen());
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  for (const auto& folder : {m_folder / "one", m_folder / "one" / "two"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

// Other users must not read the store: its file and the -wal and -shm files
// that SQLite makes with the file's mode. The folder exists already, open to
// others as a home's .config often is.
mode_t FileMode(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_old;
};

// What a copy killed while it had the store open leaves behind: the file
// with its -wal and -shm, all three made 0644 as SQLite makes them.
void LeaveAKilledCopysFiles(const std::filesystem::path& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::umask(022);
    sqlite3* db = nullptr;
    const bool ok =
        sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES('a@b.example');",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    ::_exit(ok ? 0 : 1);  // without closing: the log stays
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RegistryStoreTest, StoreFilesAreTheUsersOnlyWhateverTheUmask) {
  ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
  const std::filesystem::path wal = File().string() + "-wal", shm = File().string() + "-shm";
  struct Case {
    const char* name;
    mode_t umask;
    bool leftovers;  // a killed copy's files are there before the start
  };
  const Case cases[] = {
      {"new store, umask 022", 022, false},
      {"new store, umask 000", 0, false},
      {"new store, umask 277", 0277, false},
      {"killed copy's files, umask 022", 022, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& path : {File(), wal, shm}) std::filesystem::remove(path);
    if (c.leftovers) {
      LeaveAKilledCopysFiles(File());
      ASSERT_EQ(FileMode(wal), 0644u);
      ASSERT_EQ(FileMode(shm), 0644u);
    }
    const ScopedUmask mask(c.umask);
    RegistryStore store(File());
    ASSERT_TRUE(store.IsOpen());
    ASSERT_TRUE(store.WriteText("software\\Settings", "EmailAddress", "a@b.example"));
    for (const auto& path : {File(), wal, shm}) EXPECT_EQ(FileMode(path), 0600u) << path;
  }
  EXPECT_EQ(FileMode(m_folder.path()), 0755u) << "a folder the program did not make stays as it is";
}

TEST_F(RegistryStoreTest, StoreThatCannotBeMadeFailsEveryOperation) {
  // A plain file where the folder should be.
  WriteFileBytes(m_folder / "blocker", Bytes{1});
  RegistryStore store(m_folder / "blocker" / "registry.db");
  EXPECT_FALSE(store.IsOpen());
  EXPECT_FALSE(store.WriteDword("k", "v", 1));
  EXPECT_FALSE(store.CreateKey("k"));
  EXPECT_FALSE(store.OpenKey("k"));
  EXPECT_EQ(store.ReadDword("k", "v"), std::nullopt);
  EXPECT_FALSE(store.DeleteValue("k", "v"));
  bool ran = false;
  EXPECT_FALSE(store.Transaction([&] { return ran = true; }));
  EXPECT_FALSE(ran);
}

// Inside a transaction the store serves reads and writes from what it has
// learnt so far, and past a number of keys from whole tables read at once.
// Each way must behave exactly as single statements do.
enum class Way { Direct, InTransaction, AfterManyKeys };

class StoreWaysTest : public RegistryStoreTest, public ::testing::WithParamInterface<Way> {
 protected:
  // Runs the body the way under test; answers whether it was committed.
  bool RunTheWay(RegistryStore& store, const std::function<bool()>& body) {
    switch (GetParam()) {
      case Way::Direct: return body();
      case Way::InTransaction: return store.Transaction(body);
      case Way::AfterManyKeys:
        return store.Transaction([&] {
          for (int i = 0; i < 200; ++i) {
            store.OpenKey("many\\k" + std::to_string(i));
            store.ReadDword("many\\k" + std::to_string(i), "v");
          }
          return body();
        });
    }
    return false;
  }

  void FillMany(RegistryStore& store) {
    ASSERT_TRUE(store.Transaction([&] {
      for (int i = 0; i < 150; ++i)
        store.WriteDword("many\\k" + std::to_string(i), "v", static_cast<uint32_t>(i));
      return true;
    }));
  }
};

TEST_P(StoreWaysTest, ReadsAndWritesAgree) {
  RegistryStore store(File());
  FillMany(store);
  ASSERT_TRUE(store.WriteText("Software\\Maker\\Site0", "URL", "http://127.0.0.1/old"));
  ASSERT_TRUE(store.WriteDword("Software\\Maker\\Site0", "C1", 5));
  ASSERT_TRUE(store.WriteDword("Software\\Maker\\Site0", "Gone", 6));

  const bool ran = RunTheWay(store, [&] {
    EXPECT_EQ(store.ReadText("SOFTWARE\\maker\\site0", "url"), "http://127.0.0.1/old");
    EXPECT_EQ(store.ReadDword("software\\maker\\site0", "URL"), std::nullopt);
    EXPECT_EQ(store.ReadDword("many\\K7", "V"), 7u);
    EXPECT_EQ(store.ReadDword("many\\k149", "v"), 149u);
    EXPECT_EQ(store.ReadDword("many\\k150", "v"), std::nullopt);
    EXPECT_TRUE(store.OpenKey("Software\\Maker"));
    EXPECT_FALSE(store.OpenKey("Software\\Maker\\Site1"));

    EXPECT_TRUE(store.WriteText("software\\MAKER\\site0", "Url", "http://127.0.0.1/new"));
    EXPECT_TRUE(store.WriteText("Software\\Maker\\Site0", "C1", "five"));  // another kind now
    EXPECT_TRUE(store.DeleteValue("software\\maker\\SITE0", "gone"));
    EXPECT_TRUE(store.WriteDword("Software\\Maker\\Site1\\Deep", "N", 0x80000001u));
    EXPECT_TRUE(store.WriteDword("many\\k3", "v", 3));  // as stored already

    EXPECT_EQ(store.ReadText("Software\\Maker\\Site0", "URL"), "http://127.0.0.1/new");
    EXPECT_EQ(store.ReadDword("Software\\Maker\\Site0", "C1"), std::nullopt);
    EXPECT_EQ(store.ReadText("Software\\Maker\\Site0", "C1"), "five");
    EXPECT_EQ(store.ReadDword("Software\\Maker\\Site0", "Gone"), std::nullopt);
    EXPECT_TRUE(store.OpenKey("software\\maker\\site1"));
    EXPECT_EQ(store.ReadDword("SOFTWARE\\MAKER\\SITE1\\DEEP", "n"), 0x80000001u);
    return true;
  });
  ASSERT_TRUE(ran);

  RegistryStore reopened(File());
  EXPECT_EQ(reopened.ReadText("Software\\Maker\\Site0", "URL"), "http://127.0.0.1/new");
  EXPECT_EQ(reopened.ReadText("Software\\Maker\\Site0", "C1"), "five");
  EXPECT_EQ(reopened.ReadDword("Software\\Maker\\Site0", "Gone"), std::nullopt);
  EXPECT_EQ(reopened.ReadDword("Software\\Maker\\Site1\\Deep", "N"), 0x80000001u);
  EXPECT_TRUE(reopened.OpenKey("Software\\Maker\\Site1"));
  EXPECT_EQ(reopened.ReadDword("many\\k3", "v"), 3u);
}

std::vector<std::string> Sorted(std::optional<std::vector<std::string>> names) {
  std::vector<std::string> sorted = names.value_or(std::vector<std::string>{"(none)"});
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

TEST_P(StoreWaysTest, SubKeysAreTheDirectChildrenAlsoOfThisTransaction) {
  RegistryStore store(File());
  FillMany(store);
  ASSERT_TRUE(store.WriteText("Software\\Maker\\Site0", "URL", "http://127.0.0.1/"));
  ASSERT_TRUE(store.CreateKey("Software\\Maker\\Site1\\Deep"));
  ASSERT_TRUE(store.CreateKey("Software\\Makers\\Site9"));
  ASSERT_TRUE(store.CreateKey("Software\\Maker]\\Site8"));
  ASSERT_TRUE(RunTheWay(store, [&] {
    EXPECT_EQ(Sorted(store.SubKeys("software\\MAKER")), (std::vector<std::string>{"Site0", "Site1"}));
    EXPECT_EQ(Sorted(store.SubKeys("Software\\Maker\\Site1")), std::vector<std::string>{"Deep"});
    EXPECT_EQ(Sorted(store.SubKeys("Software\\Maker\\Site0")), std::vector<std::string>{});
    EXPECT_EQ(Sorted(store.SubKeys("nowhere")), std::vector<std::string>{});
    EXPECT_EQ(Sorted(store.SubKeys("")), (std::vector<std::string>{"Software", "many"}));
    EXPECT_EQ(store.SubKeys("a\\\\b"), std::nullopt);
    if (GetParam() != Way::Direct) {
      // Made in this transaction and not in the table yet.
      EXPECT_TRUE(store.WriteDword("SOFTWARE\\Maker\\site2", "v", 1));
      EXPECT_TRUE(store.CreateKey("Software\\Maker\\Site3\\Deep"));
      EXPECT_TRUE(store.CreateKey("Other"));
      EXPECT_EQ(Sorted(store.SubKeys("Software\\Maker")),
                (std::vector<std::string>{"Site0", "Site1", "Site3", "site2"}));
      EXPECT_EQ(Sorted(store.SubKeys("")), (std::vector<std::string>{"Other", "Software", "many"}));
    }
    return true;
  }));
}

using TransactionWaysTest = StoreWaysTest;

TEST_P(TransactionWaysTest, RolledBackWorkLeavesNoTrace) {
  RegistryStore store(File());
  FillMany(store);
  ASSERT_TRUE(store.WriteText("k", "v", "before"));
  EXPECT_FALSE(RunTheWay(store, [&] {
    store.WriteText("k", "v", "during");
    store.WriteDword("fresh\\key", "v", 1);
    store.DeleteValue("many\\k1", "v");
    return false;
  }));
  // The next transaction must not trust anything the rolled-back one learnt.
  EXPECT_TRUE(RunTheWay(store, [&] {
    EXPECT_EQ(store.ReadText("k", "v"), "before");
    EXPECT_FALSE(store.OpenKey("fresh"));
    EXPECT_EQ(store.ReadDword("many\\k1", "v"), 1u);
    return store.WriteDword("fresh\\key", "v", 2);
  }));
  EXPECT_TRUE(store.OpenKey("fresh"));
  EXPECT_EQ(store.ReadDword("fresh\\key", "v"), 2u);
}

std::string WayName(const ::testing::TestParamInfo<Way>& info) {
  switch (info.param) {
    case Way::Direct: return "Direct";
    case Way::InTransaction: return "InTransaction";
    case Way::AfterManyKeys: return "AfterManyKeys";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Ways, StoreWaysTest,
                         ::testing::Values(Way::Direct, Way::InTransaction, Way::AfterManyKeys), WayName);
INSTANTIATE_TEST_SUITE_P(Ways, TransactionWaysTest, ::testing::Values(Way::InTransaction, Way::AfterManyKeys),
                         WayName);

TEST_F(RegistryStoreTest, WritesBeforeManyKeysAreStillSeen) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("k", "kept", 1));
  ASSERT_TRUE(store.WriteDword("k", "dropped", 2));
  ASSERT_TRUE(store.Transaction([&] {
    store.WriteDword("k", "kept", 10);
    store.DeleteValue("k", "dropped");
    store.WriteDword("new\\key", "v", 3);
    for (int i = 0; i < 200; ++i) {
      store.OpenKey("other\\k" + std::to_string(i));
      store.ReadDword("other\\k" + std::to_string(i), "v");
    }
    EXPECT_EQ(store.ReadDword("k", "kept"), 10u);
    EXPECT_EQ(store.ReadDword("k", "dropped"), std::nullopt);
    EXPECT_TRUE(store.OpenKey("new\\key"));
    EXPECT_EQ(store.ReadDword("new\\key", "v"), 3u);
    return true;
  }));
  EXPECT_EQ(store.ReadDword("k", "kept"), 10u);
  EXPECT_EQ(store.ReadDword("new\\key", "v"), 3u);
}

// Rows keep the spelling of the write that made them, even when the
// transaction met their key under another spelling first.
TEST_F(RegistryStoreTest, NewRowsKeepTheSpellingOfTheirWrite) {
  RegistryStore store(File());
  ASSERT_TRUE(store.Transaction([&] {
    EXPECT_FALSE(store.OpenKey("SOFTWARE\\Maker\\Product"));
    EXPECT_EQ(store.ReadDword("SOFTWARE\\Maker\\Product", "n"), std::nullopt);
    return store.WriteDword("software\\maker\\product", "N", 1);
  }));
  EXPECT_EQ(QueryRows(File(), "SELECT path FROM reg_key ORDER BY path"),
            (std::vector<std::string>{"software", "software\\maker", "software\\maker\\product"}));
  EXPECT_EQ(QueryRows(File(), "SELECT key || '|' || name FROM reg_value"),
            std::vector<std::string>{"software\\maker\\product|N"});
}

// A row that the file refuses when it goes in fails the whole transaction,
// and a single write of it fails too.
TEST_F(RegistryStoreTest, ARefusedRowFailsItsWholeTransaction) {
  {
    RegistryStore store(File());
    ASSERT_TRUE(store.WriteDword("k", "kept", 1));
  }
  ASSERT_TRUE(RunSql(File(),
                     "CREATE TRIGGER refuse BEFORE INSERT ON reg_value WHEN NEW.name = 'refused'"
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  RegistryStore store(File());
  EXPECT_FALSE(store.Transaction([&] {
    for (int i = 0; i < 100; ++i) store.WriteDword("many\\k" + std::to_string(i), "v", 1);
    store.WriteDword("k", "kept", 2);
    store.WriteDword("k", "refused", 3);
    return true;
  }));
  EXPECT_EQ(store.ReadDword("k", "kept"), 1u);
  EXPECT_FALSE(store.OpenKey("many"));
  EXPECT_EQ(store.ReadDword("many\\k1", "v"), std::nullopt);
  EXPECT_FALSE(store.WriteDword("k", "refused", 3));
  EXPECT_EQ(store.ReadDword("k", "refused"), std::nullopt);
  EXPECT_TRUE(store.WriteDword("k", "accepted", 4));
  EXPECT_EQ(store.ReadDword("k", "accepted"), 4u);
}

// A file may have been made with pages of 4 KiB, SQLite's own size, where
// the store makes new ones with larger pages: the store must work alike on
// both.
struct FileOrigin {
  const char* name;
  const char* sql;  // what makes the file beforehand; none: the store makes it
};

void PrintTo(const FileOrigin& origin, std::ostream* out) {
  *out << origin.name;
}

const FileOrigin kFileOrigins[] = {
    {"MadeByTheStore", nullptr},
    {"MadeWithSmallPages",
     "PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
     "CREATE TABLE reg_key(path TEXT PRIMARY KEY COLLATE NOCASE);"
     "CREATE TABLE reg_value(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
     " kind INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));"},
};

class FileOriginTest : public RegistryStoreTest, public ::testing::WithParamInterface<FileOrigin> {
 protected:
  void SetUp() override {
    if (GetParam().sql != nullptr) {
      ASSERT_TRUE(RunSql(File(), GetParam().sql));
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Files, FileOriginTest, ::testing::ValuesIn(kFileOrigins),
                         [](const auto& info) { return std::string(info.param.name); });

// New rows wait for the commit and then go in together: each must arrive
// once, with the last value the transaction gave it, however many there
// are and in whatever order they were written.
TEST_P(FileOriginTest, ManyNewRowsArriveOnceWithTheirLastValues) {
  constexpr int kKeys = 150;  // several statements' worth of rows and part of one
  RegistryStore store(File());
  ASSERT_TRUE(store.Transaction([&] {
    for (int i = kKeys - 1; i >= 0; --i) {
      const std::string key = "software\\maker\\Site" + std::to_string(i);
      if (!store.WriteText(key, "URL", "http://127.0.0.1/" + std::to_string(i)) ||
          !store.WriteDword(key, "C1", static_cast<uint32_t>(i)) || !store.WriteDword(key, "Gone", 1)) {
        return false;
      }
    }
    // Second thoughts about rows that are not stored yet.
    for (int i = 0; i < kKeys; i += 3) {
      const std::string key = "SOFTWARE\\MAKER\\SITE" + std::to_string(i);
      if (!store.WriteText(key, "c1", "now a text") || !store.DeleteValue(key, "gone")) return false;
    }
    return true;
  }));
  RegistryStore reopened(File());
  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(i);
    const std::string key = "software\\maker\\site" + std::to_string(i);
    EXPECT_TRUE(reopened.OpenKey(key));
    EXPECT_EQ(reopened.ReadText(key, "URL"), "http://127.0.0.1/" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(reopened.ReadText(key, "C1"), "now a text");
      EXPECT_EQ(reopened.ReadDword(key, "Gone"), std::nullopt);
    } else {
      EXPECT_EQ(reopened.ReadDword(key, "C1"), static_cast<uint32_t>(i));
      EXPECT_EQ(reopened.ReadDword(key, "Gone"), 1u);
    }
  }
  EXPECT_EQ(QueryRows(File(), "SELECT count(*) FROM reg_value"),
            std::vector<std::string>{std::to_string(3 * kKeys - kKeys / 3)});
  EXPECT_EQ(QueryRows(File(), "SELECT count(*) FROM reg_key"),
            std::vector<std::string>{std::to_string(kKeys + 2)});
}

// A commit of some megabytes, past the length of log from which it is
// copied back into the database file.
constexpr int kLongCommitRows = 3000;
const Bytes kLongCommitValue(2000, 0x5a);

bool CommitLongTransaction(RegistryStore& store) {
  return store.Transaction([&] {
    for (int i = 0; i < kLongCommitRows; ++i) {
      if (!store.WriteBinary("k" + std::to_string(i), "b", kLongCommitValue)) return false;
    }
    return true;
  });
}

// The log is copied back soon after a long commit, with no further commit
// or close to set the copy off, so that it does not grow from save to save.
TEST_P(FileOriginTest, ALongCommitReachesTheDatabaseFileWhileTheStoreIsOpen) {
  RegistryStore store(File());
  ASSERT_TRUE(CommitLongTransaction(store));
  const uintmax_t committed = kLongCommitRows * kLongCommitValue.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (std::filesystem::file_size(File(), ec) < committed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(std::filesystem::file_size(File(), ec), committed);
  EXPECT_EQ(store.ReadValue("k2999", "b", ValueKind::Binary), kLongCommitValue);
}

// Closed while the log may still be being copied, the store waits for the
// copy and its last connection copies the rest and removes the log.
TEST_P(FileOriginTest, AStoreClosedRightAfterALongCommitKeepsItAll) {
  {
    RegistryStore store(File());
    ASSERT_TRUE(CommitLongTransaction(store));
  }
  EXPECT_FALSE(std::filesystem::exists(File().string() + "-wal"));
  RegistryStore reopened(File());
  EXPECT_EQ(reopened.ReadValue("k0", "b", ValueKind::Binary), kLongCommitValue);
  EXPECT_EQ(reopened.ReadValue("k2999", "b", ValueKind::Binary), kLongCommitValue);
}

TEST_F(RegistryStoreTest, SnapshotSeesOneStateAndRefusesWrites) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("k", "v", 1));
  EXPECT_TRUE(store.Snapshot([&] {
    EXPECT_EQ(store.ReadDword("k", "v"), 1u);
    // Another thread writes meanwhile; the snapshot keeps what it saw.
    bool wrote = false;
    std::thread([&] { wrote = store.WriteDword("k", "v", 2) && store.WriteDword("k", "w", 3); }).join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(store.ReadDword("k", "v"), 1u);
    EXPECT_EQ(store.ReadDword("k", "w"), std::nullopt);
    EXPECT_FALSE(store.WriteDword("k", "v", 4));
    EXPECT_FALSE(store.Transaction([] { return true; }));
    return true;
  }));
  EXPECT_EQ(store.ReadDword("k", "v"), 2u);
  EXPECT_EQ(store.ReadDword("k", "w"), 3u);
  // Inside a write transaction a snapshot just runs, seeing its writes.
  EXPECT_TRUE(store.Transaction([&] {
    store.WriteDword("k", "v", 5);
    return store.Snapshot([&] { return store.ReadDword("k", "v") == 5u; });
  }));
  EXPECT_FALSE(store.Snapshot([] { return false; }));
}

// How a file can be damaged, made from a healthy store where needed.
struct DamageCase {
  const char* name;
  void (*damage)(const std::filesystem::path& file);
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
  *out << damage.name;
}

void FillStore(const std::filesystem::path& file) {
  RegistryStore store(file);
  store.Transaction([&] {
    for (int i = 0; i < 2000; ++i)
      store.WriteText("software\\k" + std::to_string(i), "URL", "http://127.0.0.1/");
    return true;
  });
}

const DamageCase kDamageCases[] = {
    {"RandomBytes",
     [](const std::filesystem::path& file) {
       std::mt19937 random(42);
       Bytes bytes(64 * 1024);
       for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
       WriteFileBytes(file, bytes);
       WriteFileBytes(file.string() + "-wal", Bytes{1, 2, 3});
       WriteFileBytes(file.string() + "-shm", Bytes{4, 5, 6});
     }},
    {"TruncatedDatabase",
     [](const std::filesystem::path& file) {
       FillStore(file);
       std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
     }},
    {"OverwrittenPage",
     [](const std::filesystem::path& file) {
       FillStore(file);
       Bytes bytes = ReadFileBytes(file);
       std::fill(bytes.begin() + 4096 * 3, bytes.begin() + 4096 * 4, 0xa5);
       WriteFileBytes(file, bytes);
     }},
    {"TablesOfAnotherShape",
     [](const std::filesystem::path& file) {
       RunSql(file, "CREATE TABLE reg_value(x); INSERT INTO reg_value VALUES(1);");
     }},
};

class DamagedStoreTest : public RegistryStoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStoreTest, IsMovedAsideAndAFreshStoreBegins) {
  GetParam().damage(File());
  const Bytes original = ReadFileBytes(File());
  const bool hadWal = std::filesystem::exists(File().string() + "-wal");
  const Bytes originalWal = hadWal ? ReadFileBytes(File().string() + "-wal") : Bytes{};

  RegistryStore store(File());
  ASSERT_TRUE(store.IsOpen());
  const std::filesystem::path moved = store.movedAsidePath();
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.parent_path(), File().parent_path());
  EXPECT_TRUE(std::regex_match(moved.filename().string(), std::regex(R"(registry\.db\.damaged-\d{8}-\d{6})")))
      << moved;
  EXPECT_EQ(ReadFileBytes(moved), original);
  if (hadWal) {
    EXPECT_EQ(ReadFileBytes(moved.string() + "-wal"), originalWal);
  }

  // The fresh store starts empty and works.
  EXPECT_FALSE(store.OpenKey("software\\k1"));
  ASSERT_TRUE(store.WriteDword("k", "v", 5));
  EXPECT_EQ(store.ReadDword("k", "v"), 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedStoreTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryStoreTest, EveryDamagedFileKeepsItsOwnMovedAsideName) {
  std::vector<std::filesystem::path> moved;
  for (uint8_t fill : {0x11, 0x22, 0x33}) {
    WriteFileBytes(File(), Bytes(4096, fill));
    RegistryStore store(File());
    moved.push_back(store.movedAsidePath());
  }
  // The three usually share one second and so one time stamp.
  EXPECT_NE(moved[0], moved[1]);
  EXPECT_NE(moved[1], moved[2]);
  EXPECT_NE(moved[0], moved[2]);
  EXPECT_EQ(ReadFileBytes(moved[0]), Bytes(4096, 0x11));
  EXPECT_EQ(ReadFileBytes(moved[1]), Bytes(4096, 0x22));
  EXPECT_EQ(ReadFileBytes(moved[2]), Bytes(4096, 0x33));
}

// Opening a store whose tables exist takes no write lock: a save by another
// program that lasts longer than the busy time-out does not keep it from
// being opened and read.
TEST_F(RegistryStoreTest, AStoreWithItsTablesOpensWhileAnotherProgramWrites) {
  {
    RegistryStore store(File());
    ASSERT_TRUE(store.WriteText("software\\k", "URL", "http://127.0.0.1/kept"));
  }
  test::OtherConnection writer(File(), "BEGIN IMMEDIATE; INSERT INTO reg_key VALUES('other');");
  ASSERT_TRUE(writer.ok());
  RegistryStore store(File(), 200);
  ASSERT_TRUE(store.IsOpen()) << store.openStatus().reason;
  EXPECT_EQ(store.openStatus().kind, StoreOpenStatus::Kind::Opened);
  EXPECT_TRUE(
      store.Snapshot([&] { return store.ReadText("software\\k", "URL") == "http://127.0.0.1/kept"; }));
  // Writing still waits for the other program, and gives up after the time-out.
  EXPECT_FALSE(store.WriteDword("software\\k", "C1", 1));
  EXPECT_EQ(store.LastError(), "database is locked");
}

// No byte can be written under the store's folder (a full disk): the store
// is still read, as the disk holds it, and every write fails with the
// reason of the failed opening. Files may not grow at all here, which
// fails SQLite's writes as a full disk does.
TEST_F(RegistryStoreTest, AStoreThatCannotBeWrittenIsReadAsItStands) {
  {
    RegistryStore store(File());
    ASSERT_TRUE(store.WriteText("software\\k", "URL", "http://127.0.0.1/kept"));
  }
  const Bytes before = ReadFileBytes(File());
  {
    test::FullDisk full;
    ASSERT_TRUE(full.ok());
    RegistryStore store(File());
    ASSERT_TRUE(store.IsOpen()) << store.openStatus().reason;
    EXPECT_EQ(store.openStatus().kind, StoreOpenStatus::Kind::Opened);
    EXPECT_TRUE(
        store.Snapshot([&] { return store.ReadText("software\\k", "URL") == "http://127.0.0.1/kept"; }));
    // Another thread reads too, on a connection of its own.
    std::optional<std::string> fromThread;
    std::thread([&] { fromThread = store.ReadText("software\\k", "URL"); }).join();
    EXPECT_EQ(fromThread, "http://127.0.0.1/kept");
    EXPECT_FALSE(store.WriteDword("software\\k", "C1", 1));
    EXPECT_NE(store.LastError().find("disk I/O error"), std::string::npos) << store.LastError();
  }
  EXPECT_EQ(ReadFileBytes(File()), before);
}

// How a store can be out of reach at the start: it must be left exactly as
// it is, neither moved aside nor written, with the reason told.
struct UnreachableCase {
  const char* name;
  // Makes the store unreachable for as long as the returned guard lives.
  std::shared_ptr<void> (*make)(const std::filesystem::path& file);
  const char* reason;
};

void PrintTo(const UnreachableCase& unreachable, std::ostream* out) {
  *out << unreachable.name;
}

const UnreachableCase kUnreachableCases[] = {
    {"AFolderInItsPlace",
     [](const std::filesystem::path& file) -> std::shared_ptr<void> {
       std::filesystem::create_directory(file);
       WriteFileBytes(file / "inside", Bytes{1, 2, 3});
       return nullptr;
     },
     "Is a directory"},
    {"LockedByAnotherProgram",
     [](const std::filesystem::path& file) -> std::shared_ptr<void> {
       FillStore(file);
       return std::make_shared<test::OtherConnection>(file, test::kExclusiveLockSql);
     },
     "database is locked"},
};

class UnreachableStoreTest : public RegistryStoreTest,
                             public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableStoreTest, IsLeftAsItIsAndSaysWhy) {
  const std::shared_ptr<void> guard = GetParam().make(File());
  const bool isFile = std::filesystem::is_regular_file(File());
  const Bytes before = isFile ? ReadFileBytes(File()) : Bytes{};
  {
    RegistryStore store(File(), 200);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.AcceptsWrites());
    const StoreOpenStatus& status = store.openStatus();
    EXPECT_EQ(status.kind, StoreOpenStatus::Kind::Unreadable);
    EXPECT_NE(status.reason.find(GetParam().reason), std::string::npos) << status.reason;
    EXPECT_TRUE(status.movedAside.empty());
    EXPECT_FALSE(store.WriteDword("software\\k0", "URL", 1));
    EXPECT_FALSE(store.Snapshot([] { return true; }));
    EXPECT_EQ(store.LastError(), status.reason);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.path()))
    names.push_back(entry.path().filename().string());
  for (const std::string& name : names) EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
  if (isFile) {
    EXPECT_EQ(ReadFileBytes(File()), before);
  } else {
    EXPECT_TRUE(std::filesystem::is_directory(File()));
    EXPECT_EQ(ReadFileBytes(File() / "inside"), (Bytes{1, 2, 3}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreachableStoreTest, ::testing::ValuesIn(kUnreachableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that fails inside a snapshot answers like a missing value; the
// snapshot must then fail, so that the caller never takes the gap for what
// is stored.
TEST_F(RegistryStoreTest, AReadThatFailsFailsItsSnapshot) {
  FillStore(File());
  RegistryStore store(File());
  ASSERT_TRUE(store.IsOpen());
  // Damaged under the open store, after its check.
  Bytes bytes = ReadFileBytes(File());
  ASSERT_GT(bytes.size(), 4096u * 8);
  std::fill(bytes.begin() + 4096, bytes.end(), 0xa5);
  WriteFileBytes(File(), bytes);
  bool snapshot = true;
  std::string reason;
  // On a thread of its own, so that its connection reads the file afresh.
  std::thread([&] {
    snapshot = store.Snapshot([&] {
      for (int i = 0; i < 2000; ++i) store.ReadText("software\\k" + std::to_string(i), "URL");
      return true;
    });
    reason = store.LastError();
  }).join();
  EXPECT_FALSE(snapshot);
  EXPECT_FALSE(reason.empty());
}

TEST_F(RegistryStoreTest, AStoreThatRefusesWritesStillReads) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("k", "v", 1));
  store.RefuseWrites();
  EXPECT_FALSE(store.AcceptsWrites());
  EXPECT_FALSE(store.WriteDword("k", "v", 2));
  EXPECT_FALSE(store.CreateKey("other"));
  EXPECT_FALSE(store.Transaction([] { return true; }));
  EXPECT_EQ(store.ReadDword("k", "v"), 1u);
  EXPECT_TRUE(store.Snapshot([&] { return store.ReadDword("k", "v") == 1u; }));
}

// A commit that the disk cannot take fails as a whole and says why.
TEST_F(RegistryStoreTest, ACommitOnAFullDiskFailsWithItsReason) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteText("k", "URL", "before"));
  bool committed = true;
  {
    test::FullDisk full;
    ASSERT_TRUE(full.ok());
    committed = store.Transaction([&] {
      for (int i = 0; i < 100; ++i) store.WriteText("k" + std::to_string(i), "URL", "after");
      return store.WriteText("k", "URL", "after");
    });
  }
  EXPECT_FALSE(committed);
  EXPECT_EQ(store.LastError().rfind("disk I/O error", 0), 0u) << store.LastError();
  EXPECT_EQ(store.ReadText("k", "URL"), "before");
  EXPECT_FALSE(store.OpenKey("k7"));
  // Nothing else changes: the next save succeeds.
  EXPECT_TRUE(store.WriteText("k", "URL", "later"));
  EXPECT_EQ(store.ReadText("k", "URL"), "later");
}

struct DefaultPathCase {
  const char* name;
  const char* xdg;  // null: unset
  const char* expected;
};

void PrintTo(const DefaultPathCase& path, std::ostream* out) {
  *out << path.name;
}

class DefaultPathTest : public ::testing::TestWithParam<DefaultPathCase> {
 protected:
  void SetUp() override {
    Save("XDG_CONFIG_HOME", m_xdg);
    Save("HOME", m_home);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", m_xdg);
    Restore("HOME", m_home);
  }

 private:
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> m_xdg;
  std::optional<std::string> m_home;
};

TEST_P(DefaultPathTest, FollowsTheXdgRules) {
  ::setenv("HOME", "/home/tester", 1);
  if (GetParam().xdg) {
    ::setenv("XDG_CONFIG_HOME", GetParam().xdg, 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(RegistryStore::DefaultPath(), std::filesystem::path(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultPathTest,
    ::testing::Values(DefaultPathCase{"Set", "/tmp/cfg", "/tmp/cfg/OrchardGateworks/registry.db"},
                      DefaultPathCase{"Unset", nullptr, "/home/tester/.config/OrchardGateworks/registry.db"},
                      DefaultPathCase{"Empty", "", "/home/tester/.config/OrchardGateworks/registry.db"},
                      DefaultPathCase{"Relative", "cfg",
                                      "/home/tester/.config/OrchardGateworks/registry.db"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each thread has its own connection: a transaction rolled back on one
// thread must not take another thread's writes with it, and writers on both
// threads wait for each other instead of failing.
TEST_F(RegistryStoreTest, TwoThreadsWriteAtOnce) {
  RegistryStore store(File());
  constexpr int kRounds = 150;
  std::atomic<int> failedSingleWrites{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!store.WriteDword("single", "v" + std::to_string(i), static_cast<uint32_t>(i)))
        ++failedSingleWrites;
    }
  });
  int failedCommits = 0;
  for (int i = 0; i < kRounds; ++i) {
    const bool commit = i % 2 == 0;
    const bool result = store.Transaction([&] {
      return store.WriteDword("batch", "a" + std::to_string(i), 1) &&
             store.WriteDword("batch", "b" + std::to_string(i), 2) && commit;
    });
    if (result != commit) ++failedCommits;
  }
  other.join();
  EXPECT_EQ(failedSingleWrites.load(), 0);
  EXPECT_EQ(failedCommits, 0);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store.ReadDword("single", "v" + std::to_string(i)), static_cast<uint32_t>(i));
    const std::optional<uint32_t> expected = i % 2 == 0 ? std::optional<uint32_t>(1) : std::nullopt;
    EXPECT_EQ(store.ReadDword("batch", "a" + std::to_string(i)), expected);
  }
}

// An abandoned write transaction fails wherever the abandon finds it (here
// in the commit, where the new rows go in), stores nothing, and leaves the
// connection free for the next transaction.
TEST_F(RegistryStoreTest, AnAbandonedTransactionEndsStoringNothing) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("kept", "v", 1));
  std::atomic<bool> abandon{false};
  store.AbandonThisThreadsWritesWhen(&abandon);
  const bool committed = store.Transaction([&] {
    for (int i = 0; i < 2000; ++i)
      if (!store.WriteDword("many\\k" + std::to_string(i), "v", static_cast<uint32_t>(i))) return false;
    store.WriteDword("kept", "v", 2);
    abandon = true;
    return true;
  });
  EXPECT_FALSE(committed);
  store.AbandonThisThreadsWritesWhen(nullptr);
  EXPECT_EQ(store.ReadDword("kept", "v"), 1u);
  EXPECT_FALSE(store.OpenKey("many\\k0"));
  EXPECT_TRUE(store.Transaction([&] { return store.WriteDword("kept", "v", 3); }));
  EXPECT_EQ(store.ReadDword("kept", "v"), 3u);
}

TEST_F(RegistryStoreTest, TwoStoresOnOneFileWaitForEachOther) {
  RegistryStore first(File());
  RegistryStore second(File());
  std::atomic<bool> secondWrote{false};
  std::thread writer;
  ASSERT_TRUE(first.Transaction([&] {
    first.WriteDword("k", "first", 1);
    writer = std::thread([&] { secondWrote = second.WriteDword("k", "second", 2); });
    // Hold the write lock a little while the other store tries to write.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }));
  writer.join();
  EXPECT_TRUE(secondWrote);
  EXPECT_EQ(second.ReadDword("k", "first"), 1u);
  EXPECT_EQ(first.ReadDword("k", "second"), 2u);
}

// Every open connection keeps the write-ahead log open: counting the
// process's descriptors of that file counts the connections.
size_t OpenLogDescriptors(const std::filesystem::path& file) {
  const std::string log = file.string() + "-wal";
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string() == log) ++count;
  }
  return count;
}

TEST_F(RegistryStoreTest, ConnectionsOfEndedThreadsAreClosed) {
  RegistryStore store(File());
  ASSERT_TRUE(store.WriteDword("k", "main", 1));
  ASSERT_EQ(OpenLogDescriptors(File()), 1u);
  // Threads that live at the same time, so that none reuses another's id.
  std::atomic<int> failed{0};
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&, i] {
        if (!store.WriteDword("k", "t" + std::to_string(i), static_cast<uint32_t>(round))) ++failed;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(OpenLogDescriptors(File()), 1u);
  EXPECT_EQ(store.ReadDword("k", "t9"), 3u);
}

}  // namespace
}  // namespace rs
