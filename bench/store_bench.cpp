#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/site_list.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"

namespace rs {
namespace {

constexpr int kSites = 10000;

// A file with SQLite's default pages of 4 KiB, as older store files have;
// the store makes new files with larger pages.
constexpr const char* kSmallPagesFileSql =
    "PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
    "CREATE TABLE reg_key(path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE reg_value(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " kind INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));";

// A store of the benchmark's own in a temporary folder, removed at the end;
// on a file made beforehand by the SQL given, if any.
class BenchStore {
 public:
  explicit BenchStore(const char* fileSql = nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rs-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
    const std::filesystem::path file = m_folder / "registry.db";
    if (fileSql != nullptr) {
      sqlite3* db = nullptr;
      if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) sqlite3_exec(db, fileSql, nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    m_store = std::make_unique<RegistryStore>(file);
  }
  ~BenchStore() {
    m_store.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  RegistryStore& store() { return *m_store; }

 private:
  std::filesystem::path m_folder;
  std::unique_ptr<RegistryStore> m_store;
};

void FillTable(SiteList& table, int rows = kSites) {
  for (int i = 0; i < rows; ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    table.AppendRow("http://www.example" + std::to_string(i) + ".com/index.html",
                    i % 5 == 0 ? "CHANGED" : "OK 12:00:00",
                    {n + 4000, 0x80000000u + n, 0x12345678u ^ n, n * 2654435761u});
  }
}

// The periodic save: the keys exist and every status has a new time.
void BM_SaveSites(benchmark::State& state) {
  BenchStore bench;
  SiteList table;
  FillTable(table);
  SaveSites(bench.store(), table);
  int pass = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string status = ++pass % 2 == 0 ? "OK 12:00:00" : "OK 12:10:00";
    for (int i = 0; i < kSites; ++i) table.SetStatus(i, table.ReadRow(i).address, status);
    state.ResumeTiming();
    SaveSites(bench.store(), table);
  }
  state.SetItemsProcessed(state.iterations() * kSites);
}
BENCHMARK(BM_SaveSites)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first save of a long list, into a store without any site yet; with
// the argument 1 into an older file with small pages.
void BM_SaveSitesIntoEmptyStore(benchmark::State& state) {
  SiteList table;
  FillTable(table);
  const char* fileSql = state.range(0) == 1 ? kSmallPagesFileSql : nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<BenchStore>(fileSql);
    state.ResumeTiming();
    SaveSites(bench->store(), table);
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSites);
}
BENCHMARK(BM_SaveSitesIntoEmptyStore)
    ->ArgName("small_pages")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Saves that know what the store holds. Argument 0: rows appended to a
// loaded list (an import into the running copy); argument 1: a loaded list
// with one row in a hundred changed (the exit after part of a pass).
void BM_SaveSitesThroughImage(benchmark::State& state) {
  const bool appended = state.range(0) == 0;
  const int rows = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    BenchStore bench;
    {
      SiteList seeded;
      if (!appended) FillTable(seeded, rows);
      SaveSites(bench.store(), seeded);
    }
    MonitorSettings settings;
    SiteList table;
    StoredSiteImage image;
    LoadSettings(bench.store(), settings, table, &image);
    bench.store().ReleaseMemory();
    if (appended) {
      std::vector<std::string> addresses;
      for (int i = 0; i < rows; ++i) addresses.push_back("http://www.example" + std::to_string(i) + ".com/");
      table.AppendNew(addresses);
    } else {
      for (int i = 0; i < rows; i += 100) table.SetStatus(i, table.ReadRow(i).address, "OK 12:20:00");
    }
    state.ResumeTiming();
    SaveSites(bench.store(), table, &image);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SaveSitesThroughImage)
    ->ArgNames({"changed", "rows"})
    ->Args({0, 100'000})
    ->Args({1, 100'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LoadSettings(benchmark::State& state) {
  BenchStore bench;
  {
    SiteList table;
    FillTable(table);
    SaveSites(bench.store(), table);
    SaveSettings(bench.store(), MonitorSettings());
  }
  for (auto _ : state) {
    MonitorSettings settings;
    SiteList table;
    LoadSettings(bench.store(), settings, table);
    benchmark::DoNotOptimize(table.RowCount());
  }
  state.SetItemsProcessed(state.iterations() * kSites);
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace rs

BENCHMARK_MAIN();
