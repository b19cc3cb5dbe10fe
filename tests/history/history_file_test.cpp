// The history file itself: the layout of old converted in place, the hourly
// summaries beside the records, a damaged file set aside and a file that
// another process holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "history/history_log.h"
#include "history/history_reader.h"
#include "notice_recorder.h"
#include "other_connection.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::Failures;
using test::TempFolder;

// 2026-12-18T20:00:00Z, the start of an hour.
constexpr int64_t kHour = 1797624000;

// A sqlite3 connection of another tool, closed on every path.
struct Tool {
  explicit Tool(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db); }
  ~Tool() { sqlite3_close_v2(db); }
  bool Run(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // Each row as its fields joined by '|'.
  std::vector<std::string> Rows(const char* sql) const {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
      return {"error: " + std::string(sqlite3_errmsg(db))};
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) row += '|';
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row += text ? text : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  sqlite3* db = nullptr;
};

std::filesystem::path MakeFolder(const std::filesystem::path& home) {
  const std::filesystem::path folder = home / "ridge-sentinel";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder;
}

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::filesystem::path> SetAside(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("history.db.damaged-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// A file written by the first layout (one table of five fields) is read as
// it is, then converted in place by the log: every record kept in its order
// with no detail, new ones with theirs, and `checks` still readable by other
// tools with its five fields and the detail after them.
TEST(HistoryFile, FirstLayoutIsConvertedInPlaceWithEveryRecord) {
  TempFolder home;
  ASSERT_FALSE(home.path().empty());
  const std::filesystem::path file = MakeFolder(home.path()) / "history.db";
  {
    Tool old(file);
    ASSERT_TRUE(
        old.Run("CREATE TABLE checks(address TEXT NOT NULL, at INTEGER NOT NULL, status TEXT NOT NULL, "
                "http INTEGER NOT NULL, ms INTEGER NOT NULL);"
                "CREATE INDEX checks_address_at ON checks(address, at);"
                "INSERT INTO checks VALUES('http://a.example/', 1797627010, 'Page Not Found', 503, 40);"
                "INSERT INTO checks VALUES('http://b.example/', 1797627005, 'OK 20:50:05', 200, 12);"
                "INSERT INTO checks VALUES('http://a.example/', 1797627005, 'OK 20:50:05', 200, 31);"));
  }
  ::chmod(file.c_str(), 0600);
  const std::vector<std::string> before = {"http://b.example/|1797627005|OK 20:50:05|200|12|",
                                           "http://a.example/|1797627005|OK 20:50:05|200|31|",
                                           "http://a.example/|1797627010|Page Not Found|503|40|"};
  const auto joined = [](const std::vector<HistoryRecord>& records) {
    std::vector<std::string> rows;
    for (const HistoryRecord& r : records)
      rows.push_back(r.address + "|" + std::to_string(r.at) + "|" + r.status + "|" + std::to_string(r.http) +
                     "|" + std::to_string(r.ms) + "|" + r.detail);
    return rows;
  };
  EXPECT_EQ(joined(HistoryReader(home.path()).Read("", 0)), before);

  test::TestClock clock(1797627100);
  Failures failures;
  {
    HistoryLog log(home.path(), clock, failures.Report());
    log.Append(
        {"http://a.example/", 1797627070, "Page Not Found", 0, 30000, "timed out after 30 s while reading"});
    log.Flush();
  }
  EXPECT_EQ(failures.Count(), 0u);
  std::vector<std::string> after = before;
  after.push_back("http://a.example/|1797627070|Page Not Found|0|30000|timed out after 30 s while reading");
  EXPECT_EQ(joined(HistoryReader(home.path()).Read("", 0)), after);
  EXPECT_EQ(joined(HistoryReader(home.path()).Read("http://a.example/", 1797627006)),
            std::vector<std::string>(after.begin() + 2, after.end()));

  Tool other(file);
  // Rewritten with the pages of a new file, the old table's left behind.
  EXPECT_EQ(other.Rows("PRAGMA page_size"), std::vector<std::string>{"1024"});
  EXPECT_EQ(other.Rows("PRAGMA freelist_count"), std::vector<std::string>{"0"});
  EXPECT_EQ(other.Rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(
      other.Rows("SELECT address, at, status, http, ms FROM checks WHERE address = 'http://b.example/'"),
      std::vector<std::string>{"http://b.example/|1797627005|OK 20:50:05|200|12"});
  EXPECT_EQ(other.Rows("SELECT count(*), count(detail) FROM checks"), std::vector<std::string>{"4|4"});
  EXPECT_EQ(other.Rows("SELECT type FROM sqlite_schema WHERE name = 'checks'"),
            std::vector<std::string>{"view"});
  EXPECT_TRUE(SetAside(file.parent_path()).empty());
}

// The summaries the window reads for the hours past are those of the
// records: each hour once it has ended, a record dated late added to its
// hour, and the hour still running left to the records.
TEST(HistoryFile, HourlySummariesAreThoseOfTheRecords) {
  TempFolder home;
  ASSERT_FALSE(home.path().empty());
  test::TestClock clock(kHour + 3 * 3600 + 600);
  const std::string a = "http://a.example/";
  std::vector<HistoryRecord> records;
  for (int i = 0; i < 36; ++i) {
    const int http = i % 5 == 0 ? 503 : 200;
    records.push_back({a,
                       kHour + i * 300,
                       i % 5 == 0   ? "Page Not Found"
                       : i % 7 == 0 ? "CHANGED"
                                    : "OK 20:" + std::to_string(10 + i % 50) + ":00",  // names its time
                       http,
                       10 + i * 3,
                       {}});
    records.push_back({"http://b.example/", kHour + i * 300 + 1, "SERVER DOWN", 0, 60000, {}});
  }
  {
    HistoryLog log(home.path(), clock, {});
    for (const HistoryRecord& record : records) log.Append(record);
    log.Flush();
    // Dated late, into an hour summed up already.
    const HistoryRecord late{a, kHour + 3599, "CHANGED", 404, 99999, {}};
    log.Append(late);
    log.Flush();
    records.push_back(late);
  }
  std::vector<HistoryRecord> ofA;
  for (const HistoryRecord& record : records)
    if (record.address == a) ofA.push_back(record);
  HistoryReader reader(home.path());
  const int64_t first = kHour / 3600;
  const auto expected = SummarizeByHour(ofA);
  const auto read = reader.ReadHours(a, first, first + 4);
  const auto same = [](const std::vector<HourSummary>& x, const std::vector<HourSummary>& y, int64_t before) {
    std::vector<std::string> left, right;
    for (const auto* list : {&x, &y}) {
      auto& out = list == &x ? left : right;
      for (const HourSummary& h : *list)
        if (h.hour < before)
          out.push_back(std::to_string(h.hour) + " " + h.status + " " + std::to_string(h.checks) + " " +
                        std::to_string(h.answered) + " " + std::to_string(h.totalMs) + " " +
                        std::to_string(h.maxMs));
      std::sort(out.begin(), out.end());
    }
    EXPECT_EQ(left, right);
  };
  // The third hour ended less than a few minutes ago: not summed up yet.
  same(read, expected, first + 3);
  // Every OK form counts as one: an hour is a row per status as the window
  // counts them.
  EXPECT_EQ(std::count_if(read.begin(), read.end(), [&](const HourSummary& h) { return h.hour == first; }),
            3);
  EXPECT_TRUE(
      std::none_of(read.begin(), read.end(), [&](const HourSummary& h) { return h.hour >= first + 3; }));
  EXPECT_TRUE(reader.ReadHours("http://none.example/", first, first + 4).empty());
}

// Whatever makes the file no history of ours, it is moved aside with its
// -wal and -shm as they were, told once, and a new history takes the
// records; the next run finds a sound file and moves nothing.
TEST(HistoryFile, DamagedFileIsMovedAsideOnceAndANewOneTakesTheRecords) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> damage;
  };
  const std::vector<Case> cases = {
      {"no database",
       [](const std::filesystem::path& file) { std::ofstream(file) << std::string(4096, 'z'); }},
      {"pages overwritten",
       [](const std::filesystem::path& file) {
         {
           test::TestClock clock(kHour);
           HistoryLog log(file.parent_path().parent_path(), clock, {});
           for (int i = 0; i < 3000; ++i)
             log.Append(
                 {"http://site.example/" + std::to_string(i % 50), kHour + i, "OK 20:00:00", 200, i, {}});
         }
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(8 * 1024);
         out << std::string(16 * 1024, '\x5a');
       }},
      {"tables of another shape",
       [](const std::filesystem::path& file) {
         Tool other(file);
         other.Run("CREATE TABLE records(id INTEGER PRIMARY KEY, what TEXT)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    ASSERT_FALSE(home.path().empty());
    const std::filesystem::path folder = MakeFolder(home.path());
    const std::filesystem::path file = folder / "history.db";
    c.damage(file);
    ::chmod(file.c_str(), 0600);
    const std::string damaged = Contents(file);
    test::TestClock clock(kHour);
    for (int run = 0; run < 2; ++run) {
      Failures failures;
      {
        HistoryLog log(home.path(), clock, failures.Report());
        log.Append({"http://a.example/", kHour + run, "OK 20:00:00", 200, 5, {}});
        log.Flush();
      }
      if (run == 0) {
        ASSERT_EQ(failures.Kinds(), std::vector<HistoryNotice::Kind>{HistoryNotice::Kind::MovedAside});
        const std::vector<std::filesystem::path> aside = SetAside(folder);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(failures.notices[0].movedTo, aside[0]);
        EXPECT_EQ(Contents(aside[0]), damaged);
      } else {
        EXPECT_EQ(failures.Count(), 0u);
        EXPECT_EQ(SetAside(folder).size(), 1u);
      }
      EXPECT_EQ(HistoryReader(home.path()).Read("", 0).size(), static_cast<size_t>(run + 1));
    }
  }
}

// A reader open on a file that is then moved aside (as a damaged one is)
// reads the history that took its place.
TEST(HistoryFile, ReaderFollowsTheFileThatTookThePlaceOfOneMovedAside) {
  TempFolder home;
  ASSERT_FALSE(home.path().empty());
  test::TestClock clock(kHour);
  const std::filesystem::path file = HistoryLog::FileIn(home.path());
  {
    HistoryLog log(home.path(), clock, {});
    log.Append({"http://a.example/", kHour, "OK 20:00:00", 200, 5, {}});
  }
  HistoryReader reader(home.path());
  ASSERT_EQ(reader.Read("", 0).size(), 1u);
  std::filesystem::rename(file, file.string() + ".damaged-20261218-200000");
  {
    HistoryLog log(home.path(), clock, {});
    log.Append({"http://b.example/", kHour + 1, "SERVER DOWN", 0, 60000, "no answer within 20 s"});
  }
  const std::vector<HistoryRecord> records = reader.Read("", 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, "http://b.example/");
}

// A file that another process holds: the records wait and go in once it
// is free, the user is told it is retried, and told again only when it is
// still held ten minutes on.
TEST(HistoryFile, HeldFileIsRetriedWithItsRecords) {
  TempFolder home;
  ASSERT_FALSE(home.path().empty());
  test::TestClock clock(kHour);
  Failures failures;
  HistoryLog log(home.path(), clock, failures.Report());
  log.Append({"http://a.example/", kHour, "OK 20:00:00", 200, 5, {}});
  log.Flush();
  {
    test::OtherConnection other(HistoryLog::FileIn(home.path()), "BEGIN IMMEDIATE; DELETE FROM hours;");
    ASSERT_TRUE(other.ok());
    log.Append({"http://a.example/", kHour + 60, "SERVER DOWN", 0, 60000, "no answer within 60 s"});
    log.Flush();
    EXPECT_EQ(failures.Kinds(), std::vector<HistoryNotice::Kind>{HistoryNotice::Kind::Retrying});
    clock.Advance(9 * 60 * 1000);
    log.Append({"http://a.example/", kHour + 600, "SERVER DOWN", 0, 60000, "no answer within 60 s"});
    log.Flush();
    EXPECT_EQ(failures.Count(), 1u);
    clock.Advance(60 * 1000);
    log.Append({"http://a.example/", kHour + 660, "SERVER DOWN", 0, 60000, "no answer within 60 s"});
    log.Flush();
    EXPECT_EQ(failures.Kinds(), (std::vector<HistoryNotice::Kind>{HistoryNotice::Kind::Retrying,
                                                                  HistoryNotice::Kind::StillLocked}));
  }
  log.Append({"http://a.example/", kHour + 720, "WAS DOWN", 200, 8, {}});
  log.Flush();
  std::vector<int64_t> at;
  for (const HistoryRecord& record : HistoryReader(home.path()).Read("", 0)) at.push_back(record.at);
  EXPECT_EQ(at, (std::vector<int64_t>{kHour, kHour + 60, kHour + 600, kHour + 660, kHour + 720}));
  EXPECT_EQ(failures.Count(), 2u);
}

// The exit while another program holds the file: the last records wait for
// the lock only briefly, so a SIGTERM then still ends the program at once
// (SQLite's own wait is 5 s).
TEST(HistoryFile, TheExitWaitsForAHeldFileOnlyBriefly) {
  TempFolder home;
  ASSERT_FALSE(home.path().empty());
  test::TestClock clock(kHour);
  std::chrono::duration<double> took{};
  {
    auto log = std::make_unique<HistoryLog>(home.path(), clock, HistoryLog::FailureReport{});
    log->Append({"http://a.example/", kHour, "OK 20:00:00", 200, 5, {}});
    log->Flush();
    test::OtherConnection other(HistoryLog::FileIn(home.path()), "BEGIN IMMEDIATE; DELETE FROM hours;");
    ASSERT_TRUE(other.ok());
    log->Append({"http://a.example/", kHour + 60, "SERVER DOWN", 0, 60000, "no answer within 60 s"});
    const auto start = std::chrono::steady_clock::now();
    log.reset();
    took = std::chrono::steady_clock::now() - start;
  }
  std::printf("the history's end with its file held: %.3f s\n", took.count());
  EXPECT_LT(took, std::chrono::seconds(3)) << "the end waited for the lock";
  // What was written before stays.
  std::vector<int64_t> at;
  for (const HistoryRecord& record : HistoryReader(home.path()).Read("", 0)) at.push_back(record.at);
  EXPECT_EQ(at, std::vector<int64_t>{kHour});
}

}  // namespace
}  // namespace rs
