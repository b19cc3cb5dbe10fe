#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/site_list.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "temp_folder.h"

namespace rs {
namespace {

// Under the sanitizers everything runs many times slower; a shorter list
// shows the same there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLargeList = 2000;
#else
constexpr int kLargeList = 10000;
#endif

// Lists of two lengths take turns, so that a count from one list paired
// with rows of the other would show.
int ListLength(int tag) {
  return tag % 2 == 0 ? kLargeList : kLargeList - 10;
}

std::string Address(int tag, int i) {
  return "http://127.0.0.1/" + std::to_string(tag) + "/" + std::to_string(i);
}

SiteFingerprint Fingerprint(int tag, int i) {
  const uint32_t t = static_cast<uint32_t>(tag);
  const uint32_t n = static_cast<uint32_t>(i);
  return {n + 1, 0x80000000u | t, 0xffff0000u ^ n, t * 1000003u + n};
}

void FillList(SiteList& table, int tag) {
  for (int i = 0; i < ListLength(tag); ++i)
    table.AppendRow(Address(tag, i), i % 3 == 0 ? "CHANGED" : "OK", Fingerprint(tag, i));
}

// Loads the store and answers which list it holds whole, or -1 with a
// failure when it holds no complete list.
int LoadedListTag(const std::filesystem::path& file) {
  RegistryStore store(file);
  EXPECT_TRUE(store.movedAsidePath().empty()) << "store was damaged";
  MonitorSettings settings;
  SiteList table;
  LoadSettings(store, settings, table);
  const int rows = table.RowCount();
  if (rows == 0) {
    ADD_FAILURE() << "no rows loaded";
    return -1;
  }
  const std::string first = table.ReadRow(0).address;
  const int tag = std::stoi(first.substr(std::string("http://127.0.0.1/").size()));
  if (rows != ListLength(tag)) {
    ADD_FAILURE() << "list " << tag << " loaded with " << rows << " rows";
    return -1;
  }
  for (int i = 0; i < rows; ++i) {
    const SiteRow row = table.ReadRow(i);
    const std::string status = i % 3 == 0 ? "CHANGED" : "";
    if (row.address != Address(tag, i) || row.status != status ||
        row.fingerprint->Get() != Fingerprint(tag, i)) {
      ADD_FAILURE() << "row " << i << " of list " << tag << " is " << row.address;
      return -1;
    }
  }
  return tag;
}

// When the parent kills the child that saves.
struct KillPoint {
  bool beforeCommit = false;  // once every value is written, just before the commit
  uintmax_t walBytes = 0;     // or: once the write-ahead log has grown this far
  int delayMs = 0;            // or: this long after the save began
};

// Saves list `tag` in a child process and kills it at the point given.
// Answers whether the child was killed before it ended by itself.
bool SaveInChildAndKill(const std::filesystem::path& file, int tag, const KillPoint& point) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    SiteList table;
    FillList(table, tag);
    RegistryStore store(file);
    const char ready = 'r';
    if (!store.IsOpen() || ::write(pipeFds[1], &ready, 1) != 1) ::_exit(2);
    if (point.beforeCommit) {
      // The save joins this outer transaction, which then waits to be
      // killed with every value written and nothing committed.
      store.Transaction([&] {
        SaveSites(store, table);
        const char written = 'w';
        (void)!::write(pipeFds[1], &written, 1);
        for (;;) ::pause();
        return true;
      });
    }
    SaveSites(store, table);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char byte = 0;
  EXPECT_EQ(::read(pipeFds[0], &byte, 1), 1);  // the save begins
  EXPECT_EQ(byte, 'r');
  int status = 0;
  bool ended = false;
  if (point.beforeCommit) {
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 1);  // everything written, nothing committed
    EXPECT_EQ(byte, 'w');
  } else if (point.walBytes > 0) {
    const std::filesystem::path wal = file.string() + "-wal";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(wal, ec);
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (ended || (!ec && size >= point.walBytes) || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(pipeFds[0]);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(KilledSave, LeavesOneCompleteList) {
  test::TempFolder folder;
  const std::filesystem::path file = folder / "registry.db";
  {
    RegistryStore store(file);
    SiteList table;
    FillList(table, 0);
    SaveSites(store, table);
  }
  ASSERT_EQ(LoadedListTag(file), 0);

  const std::vector<KillPoint> points = {
      {.beforeCommit = true}, {.walBytes = 64 << 10}, {.walBytes = 2 << 20},
      {.beforeCommit = true}, {.delayMs = 20},        {.delayMs = 90},
  };
  int held = 0;
  for (size_t round = 0; round < points.size(); ++round) {
    SCOPED_TRACE(round);
    // The store holds the previous list; the child saves another one.
    const int tag = static_cast<int>(round) + 1;
    const bool killed = SaveInChildAndKill(file, tag, points[round]);
    const int loaded = LoadedListTag(file);
    ASSERT_NE(loaded, -1);
    if (points[round].beforeCommit) {
      EXPECT_TRUE(killed);
      EXPECT_EQ(loaded, held) << "a save killed before its commit changed the list";
    } else {
      EXPECT_TRUE(loaded == held || loaded == tag) << "loaded list " << loaded;
      if (!killed) {
        EXPECT_EQ(loaded, tag) << "a save that ended by itself was lost";
      }
    }
    held = loaded;
  }
}

}  // namespace
}  // namespace rs
