#include "history/history_log.h"

#include "history/history_database.h"

namespace rs {

using history_detail::Database;
using history_detail::Found;

namespace {

// Nothing to do: the writer looks again after this long (a wake-up costs
// nothing worth counting).
constexpr uint32_t kIdleWaitMs = 60000;
// The pause after each transaction, so that there is at most one a second.
constexpr uint32_t kBatchPauseMs = 1000;

}  // namespace

// The writing connection, opened on first use and again after a failed open.
class HistoryLog::Writer {
 public:
  explicit Writer(std::filesystem::path stateHome) : m_stateHome(std::move(stateHome)) {}

  // One transaction for the batch; answers why it failed, empty when it did not.
  std::string Write(const Batch& batch) {
    if (std::string why = OpenIfClosed(); !why.empty()) return why;
    sqlite3* db = m_database.db;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Failed();
    for (const HistoryRecord& record : batch.records) {
      sqlite3_bind_text(m_insert, 1, record.address.data(), static_cast<int>(record.address.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(m_insert, 2, record.at);
      sqlite3_bind_text(m_insert, 3, record.status.data(), static_cast<int>(record.status.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int(m_insert, 4, record.http);
      sqlite3_bind_int(m_insert, 5, record.ms);
      const int stepped = sqlite3_step(m_insert);
      sqlite3_reset(m_insert);
      if (stepped != SQLITE_DONE) return RolledBack();
    }
    if (batch.pruneBefore != 0) {
      sqlite3_bind_int64(m_prune, 1, batch.pruneBefore);
      const int stepped = sqlite3_step(m_prune);
      sqlite3_reset(m_prune);
      if (stepped != SQLITE_DONE) return RolledBack();
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return RolledBack();
    return {};
  }

  // Answers why the file cannot be opened, empty when it is open.
  std::string OpenIfClosed() {
    std::string why;
    if (!m_database.db) Open(why);
    return why;
  }

  ~Writer() { Close(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  bool Open(std::string& why) {
    std::filesystem::path file;
    if (history_detail::LocateFile(m_stateHome, true, file, why) != Found::File) return false;
    if (!history_detail::OpenForWriting(file, m_database, why) ||
        sqlite3_prepare_v3(m_database.db,
                           "INSERT INTO checks(address, at, status, http, ms) VALUES(?,?,?,?,?)", -1,
                           SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(m_database.db, "DELETE FROM checks WHERE at < ?", -1, SQLITE_PREPARE_PERSISTENT,
                           &m_prune, nullptr) != SQLITE_OK) {
      if (why.empty()) why = history_detail::ErrorText(m_database.db);
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_prune);
    m_insert = nullptr;
    m_prune = nullptr;
    if (m_database.db) sqlite3_close_v2(m_database.db);
    m_database.db = nullptr;
  }

  std::string Failed() { return history_detail::ErrorText(m_database.db); }
  std::string RolledBack() {
    std::string why = Failed();
    if (!sqlite3_get_autocommit(m_database.db))
      sqlite3_exec(m_database.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return why;
  }

  const std::filesystem::path m_stateHome;
  Database m_database;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_prune = nullptr;
};

HistoryLog::HistoryLog(std::filesystem::path stateHome, Clock& clock, FailureReport onFailure, Clock& pace)
    : m_stateHome(std::move(stateHome)),
      m_clock(clock),
      m_pace(pace),
      m_onFailure(std::move(onFailure)),
      m_writer(std::make_unique<Writer>(m_stateHome)),
      m_thread([this] { Run(); }) {}

HistoryLog::~HistoryLog() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wakeEarly.Set();
  m_work.Set();
  m_thread.join();
}

std::filesystem::path HistoryLog::FileIn(const std::filesystem::path& stateHome) {
  return stateHome / history_detail::kProgramFolder / history_detail::kFileName;
}

void HistoryLog::Append(HistoryRecord record) {
  bool first = false;
  {
    std::lock_guard lock(m_mutex);
    first = m_queued.records.empty() && m_queued.pruneBefore == 0;
    m_queued.records.push_back(std::move(record));
    if (first) ++m_queuedCount;
  }
  // Only the first record of a batch wakes the writer.
  if (first) m_work.Set();
}

void HistoryLog::Prune() {
  const int64_t before = m_clock.NowSeconds() - kKeepSeconds;
  bool first = false;
  {
    std::lock_guard lock(m_mutex);
    first = m_queued.records.empty() && m_queued.pruneBefore == 0;
    m_queued.pruneBefore = before;
    if (first) ++m_queuedCount;
  }
  if (first) m_work.Set();
}

void HistoryLog::Flush() {
  std::unique_lock lock(m_mutex);
  const uint64_t target = m_queuedCount;
  m_hurry = true;
  lock.unlock();
  m_wakeEarly.Set();
  m_work.Set();
  lock.lock();
  m_written.wait(lock, [&] { return m_writtenCount >= target; });
}

void HistoryLog::Fail(const std::string& reason) {
  if (m_failureTold) return;
  m_failureTold = true;
  if (m_onFailure) m_onFailure(reason);
}

void HistoryLog::Run() {
  // At once, so that a history that cannot be kept is told at the start.
  if (const std::string why = m_writer->OpenIfClosed(); !why.empty()) Fail(why);
  for (;;) {
    {
      ManualResetEvent* const work[] = {&m_work};
      m_pace.WaitForEvents(work, kIdleWaitMs);
    }
    m_work.Reset();
    Batch batch;
    uint64_t taken = 0;
    bool stopping = false;
    {
      std::lock_guard lock(m_mutex);
      batch = std::move(m_queued);
      m_queued = Batch();
      taken = m_queuedCount;
      stopping = m_stopping;
      m_hurry = false;
      m_wakeEarly.Reset();
    }
    if (!batch.records.empty() || batch.pruneBefore != 0) {
      if (const std::string why = m_writer->Write(batch); !why.empty()) Fail(why);
    }
    {
      std::lock_guard lock(m_mutex);
      m_writtenCount = taken;
    }
    m_written.notify_all();
    if (stopping) break;
    bool hurry = false;
    {
      std::lock_guard lock(m_mutex);
      hurry = m_hurry || m_stopping;
    }
    if (!hurry) {
      ManualResetEvent* const early[] = {&m_wakeEarly};
      m_pace.WaitForEvents(early, kBatchPauseMs);
    }
  }
  m_writer.reset();
}

}  // namespace rs
