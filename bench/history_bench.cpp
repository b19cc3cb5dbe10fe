// The history of a 500-site list checked every 10 minutes, 90 days of it on
// a clock of the benchmark's own: bytes on disk per check, what each check
// writes through the WAL against what it stores, and the longest the -wal
// file grew. Each simulated minute's checks go in one transaction, as the
// log's batches of up to a minute do.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history/history_log.h"
#include "history/history_reader.h"

namespace {

constexpr int kSites = 500;
constexpr int kIntervalMinutes = 10;
constexpr int kDays = 90;
// Sat 1 Aug 2026 00:00:00 UTC.
constexpr int64_t kStart = 1'785'542'400;
constexpr double kWalBoundMiB = 8.0;
constexpr double kBytesPerCheckBound = 40.0;
constexpr double kAmplificationBound = 4.0;

// Dates the records; the log's own waits stay on the real clock.
class BenchClock final : public rs::Clock {
 public:
  int64_t NowSeconds() override { return m_now.load(); }
  rs::TimeOfDay LocalTimeOfDay() override {
    const int64_t s = m_now.load() % 86400;
    return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
  }
  void Pause(uint32_t) override {}
  void Advance(int64_t seconds) { m_now += seconds; }

 private:
  std::atomic<int64_t> m_now{kStart};
};

uint64_t FileBytes(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Bytes this process passed to write calls so far.
uint64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

std::string Clock(int64_t at) {
  char text[16];
  const int64_t s = at % 86400;
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60, s % 60);
  return text;
}

// The bytes of the named table or index in the file.
int64_t TableBytes(const std::filesystem::path& file, const char* name) {
  sqlite3* db = nullptr;
  int64_t bytes = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sum(pgsize) FROM dbstat WHERE name = ?", -1, &statement, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) bytes = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::atoi(argv[1]) : kDays;
  std::string pattern = (std::filesystem::temp_directory_path() / "rs-history-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "history_bench: cannot make a folder\n");
    return 1;
  }
  const std::filesystem::path home = pattern;
  const std::filesystem::path file = rs::HistoryLog::FileIn(home);
  const std::filesystem::path wal = file.string() + "-wal";
  std::vector<std::string> addresses;
  for (int i = 0; i < kSites; ++i)
    addresses.push_back("https://www.site-" + std::to_string(i) + ".example.org/products/index.html");

  BenchClock clock;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> fetchMs(40, 900);
  std::uniform_int_distribution<int> percent(0, 99);
  uint64_t checks = 0;
  uint64_t walPeak = 0;
  bool failed = false;
  rs::HistoryLog::WriteStats stats;
  const uint64_t writtenBefore = WrittenBytes();
  {
    rs::HistoryLog log(home, clock, [&failed](const rs::HistoryNotice& notice) {
      std::fprintf(stderr, "history_bench: %s\n", notice.reason.c_str());
      failed = true;
    });
    const int minutes = days * 24 * 60;
    for (int minute = 0; minute < minutes; ++minute) {
      const int64_t minuteStart = kStart + int64_t{minute} * 60;
      // Each site once every interval: a tenth of the list each minute.
      for (int site = minute % kIntervalMinutes; site < kSites; site += kIntervalMinutes) {
        rs::HistoryRecord record;
        record.address = addresses[static_cast<size_t>(site)];
        record.at = minuteStart + site * 59 / kSites;
        const int roll = percent(random);
        if (roll < 97) {
          record.status = "OK " + Clock(record.at);
          record.http = 200;
          record.ms = fetchMs(random);
          record.detail = "HTTP 200 OK";
        } else if (roll < 99) {
          record.status = "Page Not Found";
          record.http = 503;
          record.ms = fetchMs(random);
          record.detail = "HTTP 503 Service Unavailable";
        } else {
          record.status = "SERVER DOWN";
          record.ms = 20000;
          record.detail = "no answer within 20 s";
        }
        log.Append(std::move(record));
        ++checks;
      }
      clock.Advance(60);
      // The periodic save prunes; the log reads the whole file for it once a day.
      if (minute % 60 == 59) log.Prune();
      log.Flush();
      walPeak = std::max(walPeak, FileBytes(wal));
    }
    stats = log.Stats();
  }
  const uint64_t written = WrittenBytes() - writtenBefore;
  const uint64_t onDisk = FileBytes(file) + FileBytes(wal);
  const double perCheck = static_cast<double>(onDisk) / static_cast<double>(checks);
  const double walBytes = static_cast<double>(stats.walFrames) * (stats.pageSize + 24);
  const double walPerCheck = walBytes / static_cast<double>(checks);
  const double amplification = walPerCheck / perCheck;
  const int64_t records = TableBytes(file, "records");
  const int64_t hours = TableBytes(file, "hours");

  std::printf("history of %d sites every %d minutes over %d days: %" PRIu64 " checks, %" PRIu64
              " transactions, pages of %u bytes\n",
              kSites, kIntervalMinutes, days, checks, stats.transactions, stats.pageSize);
  std::printf(
      "on disk: %.1f MB, %.1f bytes per check (bound %.0f); records %.1f MB, hourly summaries %.1f MB\n",
      static_cast<double>(onDisk) / 1e6, perCheck, kBytesPerCheckBound, static_cast<double>(records) / 1e6,
      static_cast<double>(hours) / 1e6);
  std::printf("through the WAL: %.1f bytes per check, %.2fx what a check stores (bound %.0fx)\n", walPerCheck,
              amplification, kAmplificationBound);
  std::printf("all writes with the checkpoints: %.1f bytes per check\n",
              static_cast<double>(written) / static_cast<double>(checks));
  std::printf("-wal file at most %.2f MiB (bound %.0f MiB)\n",
              static_cast<double>(walPeak) / (1024.0 * 1024.0), kWalBoundMiB);
  // What the History window reads in full once a minute: the last day of
  // one site record by record, the 30 days before as hourly summaries.
  double readMs = 0;
  size_t readRecords = 0;
  size_t readHours = 0;
  {
    rs::HistoryReader reader(home);
    const int64_t now = clock.NowSeconds();
    const int64_t rawFrom = rs::HourOf(now - 86400) * 3600;
    const auto started = std::chrono::steady_clock::now();
    readRecords = reader.Read(addresses[kSites / 2], rawFrom).size();
    readHours =
        reader.ReadHours(addresses[kSites / 2], rs::HourOf(now - 30 * 86400), rs::HourOf(rawFrom)).size();
    readMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  std::printf(
      "the window's full read of one site: %.1f ms (%zu records of the last day, %zu hourly summaries)\n",
      readMs, readRecords, readHours);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  const bool within = !failed && perCheck <= kBytesPerCheckBound && amplification <= kAmplificationBound &&
                      static_cast<double>(walPeak) <= kWalBoundMiB * 1024 * 1024;
  std::printf("%s\n", within ? "within every bound" : "OUT OF BOUNDS");
  return within ? 0 : 1;
}
