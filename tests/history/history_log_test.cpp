// The history log: the records of whole passes of the check cycle, batches
// through a kill, pruning, and a history that cannot be kept.
#include "history/history_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/cycle_parts.h"
#include "history/history_reader.h"
#include "http_server.h"
#include "temp_folder.h"

namespace rs {
namespace {

using test::LoopbackHttpServer;
using test::TempFolder;

// Collects what the log reports.
struct Failures {
  std::mutex mutex;
  std::vector<std::string> reasons;
  HistoryLog::FailureReport Report() {
    return [this](const std::string& why) {
      std::lock_guard lock(mutex);
      reasons.push_back(why);
    };
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return reasons.size();
  }
};

// A port of 127.0.0.1 where nothing listens.
int DeadPort() {
  LoopbackHttpServer server;
  if (!server.Start()) return 0;
  const int port = server.port();
  server.Stop();
  return port;
}

using Snapshots = std::vector<std::vector<std::string>>;

// Runs the given number of passes, noting every row's status after each.
void RunPasses(test::CycleParts& parts, int count, Snapshots& snapshots,
               const std::function<void(int pass)>& betweenPasses = {}) {
  parts.settings.CheckForChanges = 1;
  parts.settings.ShowAdvert = 1;  // the advert refresh marks the end of every pass
  parts.settings.UpdateInterval = 10;
  parts.settings.UpdateMetric.Set("seconds");
  parts.alerts.visible = false;
  parts.hooks.refreshAdvert = [&parts, &snapshots, count, betweenPasses] {
    std::vector<std::string> statuses;
    for (int row = 0; row < parts.table.RowCount(); ++row)
      statuses.push_back(parts.table.ReadRow(row).status);
    snapshots.push_back(statuses);
    if (static_cast<int>(snapshots.size()) == count) {
      parts.state.stopRequested = true;
    } else if (betweenPasses) {
      betweenPasses(static_cast<int>(snapshots.size()));
    }
  };
  parts.RunCycle();
}

// Every check of every row gives one record: the status the row was left
// with, the first fetch's HTTP status (none from a dead port) and its time
// on the cycle's clock, the confirmation read not counted. A "CHANGED" row
// is still checked, and recorded, on every pass.
TEST(HistoryPass, EveryCheckOfAPassLeavesItsRecord) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path home = folder / "state";
  test::CycleParts parts;
  test::TestClock& clock = parts.clock;
  Snapshots snapshots;
  LoopbackHttpServer server;
  std::atomic<int> pass{1};
  server.server().Get("/good", [&](const httplib::Request&, httplib::Response& res) {
    clock.Advance(250);
    res.set_content("<html>good</html>", "text/html");
  });
  server.server().Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
    clock.Advance(15);
    res.status = 404;
    res.set_content("<html>no such page</html>", "text/html");
  });
  server.server().Get("/changing", [&](const httplib::Request&, httplib::Response& res) {
    clock.Advance(40);
    res.set_content("<html>version " + std::to_string(pass.load() == 1 ? 1 : 2) + "</html>", "text/html");
  });
  ASSERT_TRUE(server.Start());
  const int deadPort = DeadPort();
  ASSERT_NE(deadPort, 0);
  const std::vector<std::string> addresses = {server.BaseUrl() + "/good", server.BaseUrl() + "/missing",
                                              "http://127.0.0.1:" + std::to_string(deadPort) + "/",
                                              server.BaseUrl() + "/changing"};
  for (const std::string& address : addresses) parts.table.AppendRow(address, "", {});

  Failures failures;
  HistoryLog log(home, clock, failures.Report());
  parts.hooks.recordCheck = [&log](HistoryRecord record) { log.Append(std::move(record)); };
  const int64_t start = clock.NowSeconds();
  RunPasses(parts, 3, snapshots, [&](int ended) { pass = ended + 1; });
  ASSERT_EQ(snapshots.size(), 3u);
  const int64_t end = clock.NowSeconds();
  log.Flush();

  const std::vector<HistoryRecord> records = HistoryReader(home).Read("", 0);
  ASSERT_EQ(records.size(), 12u);
  const std::vector<int> http = {200, 404, 0, 200};
  const std::vector<int> ms = {250, 15, 0, 40};
  int64_t last = start;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t row = i % 4;
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(records[i].address, addresses[row]);
    EXPECT_EQ(records[i].status, snapshots[i / 4][row]);
    EXPECT_EQ(records[i].http, http[row]);
    EXPECT_EQ(records[i].ms, ms[row]);
    EXPECT_GE(records[i].at, last);
    EXPECT_LE(records[i].at, end);
    last = records[i].at;
  }
  EXPECT_EQ(records[0].status.substr(0, 3), "OK ");
  EXPECT_EQ(records[1].status, kStatusPageNotFound);
  EXPECT_EQ(records[7].status, kStatusChanged);
  EXPECT_EQ(records[11].status, kStatusChanged);
  EXPECT_EQ(failures.Count(), 0u);

  // The folder is the user's alone, and so is the file.
  struct stat info {};
  ASSERT_EQ(::stat((home / "ridge-sentinel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(HistoryLog::FileIn(home).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What may stand where the history should be: none of it stops a pass or
// its statuses; the history reports once and writes through no link.
TEST(HistoryPass, HistoryThatCannotBeKeptLeavesMonitoringAsItWasAndTellsOnce) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  LoopbackHttpServer server;
  server.server().Get("/good", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>good</html>", "text/html");
  });
  ASSERT_TRUE(server.Start());
  const std::filesystem::path elsewhere = folder / "elsewhere.db";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& home)> plant;
  };
  const std::vector<Case> cases = {
      {"a file in place of the folder",
       [](const std::filesystem::path& home) { std::ofstream(home / "ridge-sentinel") << "x"; }},
      {"a link in place of the folder",
       [&](const std::filesystem::path& home) {
         std::filesystem::create_directories(folder / "other");
         std::filesystem::create_directory_symlink(folder / "other", home / "ridge-sentinel");
       }},
      {"a link in place of the file",
       [&](const std::filesystem::path& home) {
         std::filesystem::create_directory(home / "ridge-sentinel");
         std::filesystem::permissions(home / "ridge-sentinel", std::filesystem::perms::owner_all);
         std::ofstream(elsewhere) << "not to be touched";
         std::filesystem::create_symlink(elsewhere, home / "ridge-sentinel" / "history.db");
       }},
      {"a folder in place of the file",
       [](const std::filesystem::path& home) {
         std::filesystem::create_directories(home / "ridge-sentinel" / "history.db");
       }},
      {"a file that is no database",
       [](const std::filesystem::path& home) {
         std::filesystem::create_directory(home / "ridge-sentinel");
         std::ofstream(home / "ridge-sentinel" / "history.db") << std::string(4096, 'z');
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::filesystem::path home = folder / ("home" + std::to_string(i));
    std::filesystem::create_directories(home);
    cases[i].plant(home);
    test::CycleParts parts;
    Snapshots snapshots;
    parts.table.AppendRow(server.BaseUrl() + "/good", "", {});

    Failures failures;
    {
      HistoryLog log(home, parts.clock, failures.Report());
      parts.hooks.recordCheck = [&log](HistoryRecord record) { log.Append(std::move(record)); };
      RunPasses(parts, 2, snapshots, [&](int) { log.Flush(); });
      log.Flush();
    }
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0][0].substr(0, 3), "OK ");
    EXPECT_EQ(snapshots[1][0].substr(0, 3), "OK ");
    EXPECT_EQ(failures.Count(), 1u);
  }
  std::ifstream kept(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not to be touched");
}

// A stop while a failed page's host is probed leaves the row as it was, so
// its old "OK" status says nothing of this check: the check is not recorded,
// as one that a stop ends during a fetch is not.
TEST(HistoryPass, CheckThatAStopCutsShortDuringTheProbeLeavesNoRecord) {
  test::CycleParts parts;
  LoopbackHttpServer server;
  server.server().Get("/good", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>good</html>", "text/html");
  });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>no such page</html>", "text/html");
  });
  // The probe of the host asks for its root: the program is closed then.
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    parts.state.stopRequested = true;
    res.set_content("<html>root</html>", "text/html");
  });
  ASSERT_TRUE(server.Start());
  parts.settings.UpdateInterval = 10;
  parts.settings.UpdateMetric.Set("seconds");
  parts.table.AppendRow(server.BaseUrl() + "/good", "", {});
  parts.table.AppendRow(server.BaseUrl() + "/gone", "OK 12:00:00", {});
  std::vector<HistoryRecord> records;
  parts.hooks.recordCheck = [&records](HistoryRecord record) { records.push_back(std::move(record)); };
  parts.RunCycle();

  EXPECT_EQ(parts.table.ReadRow(1).status, "OK 12:00:00");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, server.BaseUrl() + "/good");
}

// A sqlite3 handle closed on every path.
struct Db {
  ~Db() { sqlite3_close_v2(db); }
  sqlite3* db = nullptr;
};

TEST(HistoryLog, KilledWhileAppendingLeavesEveryCommittedRecordWhole) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(RS_HISTORY_APPEND_CHILD, RS_HISTORY_APPEND_CHILD, folder.path().c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(::read(out[0], ready, 5), 5);
  ::close(out[0]);
  EXPECT_STREQ(ready, "ready");

  // Killed once a few batches are in, in the middle of appending.
  const std::filesystem::path file = HistoryLog::FileIn(folder.path());
  HistoryReader reader(folder.path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t seen = 0;
  while ((seen = reader.Read("", 0).size()) < 5000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(seen, 5000u) << "the child wrote too little in 30 s";

  Db db;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);

  // The records are those appended, from the first on without a gap, each
  // with every field as written.
  const std::vector<HistoryRecord> records = HistoryReader(folder.path()).Read("", 0);
  ASSERT_GE(records.size(), seen);
  for (size_t i = 0; i < records.size(); ++i) {
    const int n = static_cast<int>(i);
    const HistoryRecord& r = records[i];
    ASSERT_EQ(r.at, n);
    ASSERT_EQ(r.address, "http://site.example/" + std::to_string(n));
    ASSERT_EQ(r.status, std::string(static_cast<size_t>(n % 97), 'x') + std::to_string(n));
    ASSERT_EQ(r.http, n % 600);
    ASSERT_EQ(r.ms, n);
  }
}

// Pruning drops what is older than 90 days on the log's clock and keeps the
// rest, also the record exactly 90 days old.
TEST(HistoryLog, PruneDropsRecordsOlderThanNinetyDays) {
  TempFolder folder;
  test::TestClock clock(1'800'000'000);
  const int64_t now = clock.NowSeconds();
  const int64_t day = 86400;
  Failures failures;
  HistoryLog log(folder.path(), clock, failures.Report());
  for (const int64_t at : {now - 200 * day, now - 90 * day - 1, now - 90 * day, now - 89 * day, now})
    log.Append({"http://a.example/", at, "", 200, 1, {}});
  log.Append({"http://b.example/", now - 91 * day, "", 200, 1, {}});
  log.Flush();
  ASSERT_EQ(HistoryReader(folder.path()).Read("", 0).size(), 6u);

  log.Prune();
  log.Flush();
  std::vector<int64_t> left;
  for (const HistoryRecord& r : HistoryReader(folder.path()).Read("", 0)) left.push_back(r.at);
  EXPECT_EQ(left, (std::vector<int64_t>{now - 90 * day, now - 89 * day, now}));
  EXPECT_EQ(HistoryReader(folder.path()).Read("http://a.example/", now - 89 * day).size(), 2u);
  EXPECT_EQ(failures.Count(), 0u);
}

}  // namespace
}  // namespace rs
