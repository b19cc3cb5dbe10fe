/*
 * Keeps a history of check results in SQLite from a background thread, so that callers touch only
 * an in-memory queue. Append and Prune fill m_queued under m_mutex and signal events; Run gathers
 * a batch, puts what an earlier locked attempt left in front, and hands it to WriteOrKeep. Writer
 * then stores records, hourly sums and pruning in one transaction, opening the database when
 * needed. The outcome decides what follows: done, kept for a retry, a new file, or a reported
 * failure.
 */
#include "history/history_log.h"

#include <unordered_map>

#include "history/history_database.h"
#include "platform/store_damage.h"

namespace rs {

using history_detail::Database;
using history_detail::Found;

namespace {

// Nothing to do: the writer looks again after this long (a wake-up costs
// nothing worth counting).
constexpr uint32_t kIdleWaitMs = 60000;
// The exit's last write waits this long at most for another program's lock.
constexpr int kExitWaitMs = 300;
// An hour is summed up once its records are in: this long after it ended,
// since a check is dated when it ends.
constexpr int64_t kSummaryGraceSeconds = 300;
// Pruning reads the whole file: the first of a run, then once a day.
constexpr int64_t kPruneEverySeconds = 86400;

// What one write came to.
enum class Outcome { Written, Locked, Damaged, Failed };

// The defaults mean success, so `return {}` reports a batch written or a database open.
struct Written {
  Outcome outcome = Outcome::Written;
  std::string why;
};

// Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY.
bool IsLock(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

// The writing connection, opened on first use and again after a failed open.
class HistoryLog::Writer {
 public:
  explicit Writer(std::filesystem::path stateHome) : m_stateHome(std::move(stateHome)) {}

  // One transaction for the batch.
  Written Write(const Batch& batch, int64_t now) {
    if (Written opened = OpenIfClosed(now); opened.outcome != Outcome::Written) return opened;
    sqlite3* db = m_database.db;
    // IMMEDIATE takes the write lock now, so a file held elsewhere shows before any work is done.
    // No transaction is open when this fails, so there is nothing to roll back.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Failed();
    const int64_t summarized = SummarizedThrough();
    for (const HistoryRecord& record : batch.records) {
      int64_t site = 0;
      int64_t status = 0;
      int64_t detail = 0;
      if (!Intern(m_siteIds, m_findSite, m_addSite, record.address, site) ||
          !Intern(m_textIds, m_findText, m_addText, record.status, status) ||
          !Intern(m_textIds, m_findText, m_addText, record.detail, detail))
        return RolledBack();
      sqlite3_bind_int64(m_insert, 1, site);
      sqlite3_bind_int64(m_insert, 2, record.at);
      sqlite3_bind_int64(m_insert, 3, status);
      sqlite3_bind_int(m_insert, 4, record.http);
      sqlite3_bind_int(m_insert, 5, record.ms);
      sqlite3_bind_int64(m_insert, 6, detail);
      if (!Step(m_insert)) return RolledBack();
      const int64_t hour = HourOf(record.at);
      // Only a change of hour costs a statement. When records go back to an earlier hour, OR
      // IGNORE keeps the start already stored.
      if (hour != m_lastHour) {
        sqlite3_bind_int64(m_hourStart, 1, hour);
        // This is still the rowid of the row in `records`: Intern's inserts come before that one,
        // and nothing is inserted in between.
        sqlite3_bind_int64(m_hourStart, 2, sqlite3_last_insert_rowid(db));
        if (!Step(m_hourStart)) return RolledBack();
        m_lastHour = hour;
      }
      // An hour summed up already (a record dated late, or a clock set
      // back) takes the record into its summary at once.
      if (hour <= summarized) {
        int64_t counted = status;
        if (const std::string under = SummaryStatus(record.status);
            under != record.status && !Intern(m_textIds, m_findText, m_addText, under, counted))
          return RolledBack();
        sqlite3_bind_int64(m_addToHour, 1, hour);
        sqlite3_bind_int64(m_addToHour, 2, site);
        sqlite3_bind_int64(m_addToHour, 3, counted);
        // Answered means an HTTP code from 1 to 399: 200 and 301 count, 404 and 0 do not.
        sqlite3_bind_int(m_addToHour, 4, record.http > 0 && record.http < 400 ? 1 : 0);
        sqlite3_bind_int(m_addToHour, 5, record.ms);
        if (!Step(m_addToHour)) return RolledBack();
      }
    }
    std::string why;
    // At 14:04 the grace reaches back to 13:59, so the hour from 13:00 stays open; at 14:05 it is
    // summed up. This follows the inserts so that the batch's own records are seen.
    if (!history_detail::SummarizeHours(db, HourOf(now - kSummaryGraceSeconds), why)) return RolledBack();
    // INT64_MIN is tested first because subtracting it could overflow. After a cut at 1,000,000,
    // one at 1,050,000 is skipped and one at 1,086,400 runs; a cut earlier than the last, as from
    // a clock set back, runs too.
    const bool prune = batch.pruneBefore != 0 && (m_prunedBefore == INT64_MIN ||
                                                  batch.pruneBefore - m_prunedBefore >= kPruneEverySeconds ||
                                                  batch.pruneBefore < m_prunedBefore);
    if (prune) {
      sqlite3_bind_int64(m_pruneRaw, 1, batch.pruneBefore);
      // The hour that holds the cut keeps its summary and its start although its older records go;
      // only hours before it are removed.
      sqlite3_bind_int64(m_pruneHours, 1, HourOf(batch.pruneBefore));
      sqlite3_bind_int64(m_pruneStarts, 1, HourOf(batch.pruneBefore));
      if (!Step(m_pruneRaw) || !Step(m_pruneHours) || !Step(m_pruneStarts)) return RolledBack();
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return RolledBack();
    ++m_stats.transactions;
    // Noted only after the commit, so that a prune rolled back is still due.
    if (prune) m_prunedBefore = batch.pruneBefore;
    return {};
  }

  Written OpenIfClosed(int64_t now) {
    if (m_database.db) return {};
    std::filesystem::path file;
    Written result;
    if (history_detail::LocateFile(m_stateHome, true, file, result.why) != Found::File) {
      result.outcome = Outcome::Failed;
      return result;
    }
    bool damaged = false;
    if (!history_detail::OpenForWriting(file, m_database, result.why, damaged, m_waitMs) || !Prepare(result.why) ||
        !SummarizeAtOpen(now, result.why)) {
      // When no damage was reported, the connection's last error code decides. It must be read
      // before Close() gives up the connection.
      if (!damaged && m_database.db)
        damaged = store_detail::IsDamage(sqlite3_extended_errcode(m_database.db));
      const bool locked = !damaged && m_database.db && IsLock(sqlite3_extended_errcode(m_database.db));
      Close();
      result.outcome = damaged ? Outcome::Damaged : locked ? Outcome::Locked : Outcome::Failed;
      return result;
    }
    return {};
  }

  // The last write, at the exit, waits for another program's lock only
  // briefly: its records are the last seconds' ones, and the exit must not
  // wait for SQLite's whole wait.
  void LimitWaits(int ms) {
    m_waitMs = ms;
    if (m_database.db) sqlite3_busy_timeout(m_database.db, ms);
  }

  // Finalizing or closing null does nothing, so this also serves after a half-finished open and
  // may run twice. The cached numbers belong to one file and must not reach the next.
  void Close() {
    for (sqlite3_stmt** statement :
         {&m_insert, &m_hourStart, &m_addToHour, &m_findSite, &m_addSite, &m_findText, &m_addText,
          &m_pruneRaw, &m_pruneHours, &m_pruneStarts, &m_summarized}) {
      sqlite3_finalize(*statement);
      *statement = nullptr;
    }
    if (m_database.db) sqlite3_close_v2(m_database.db);
    m_database.db = nullptr;
    m_siteIds.clear();
    m_textIds.clear();
    m_lastHour = INT64_MIN;
  }

  std::filesystem::path FileIn() const { return HistoryLog::FileIn(m_stateHome); }

  const WriteStats& Stats() const { return m_stats; }

  ~Writer() { Close(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  bool Prepare(std::string& why) {
    struct Text {
      sqlite3_stmt** statement;
      const char* sql;
    };
    // In the upsert ?4 is 0 or 1 and ?5 the milliseconds: checks of 120 and 300 ms in one row
    // leave checks 2, total_ms 420, max_ms 300. With `hours` empty the last query gives a value
    // below any real hour, so no record counts as late.
    const Text statements[] = {
        {&m_insert, "INSERT INTO records(site, at, status, http, ms, detail) VALUES(?,?,?,?,?,?)"},
        {&m_hourStart, "INSERT OR IGNORE INTO hour_starts(hour, first) VALUES(?,?)"},
        {&m_addToHour,
         "INSERT INTO hours(hour, site, status, checks, answered, total_ms, max_ms) "
         "VALUES(?1,?2,?3,1,?4,?5,?5) "
         "ON CONFLICT(hour, site, status) DO UPDATE SET checks = checks + 1, answered = answered + ?4, "
         "total_ms = total_ms + ?5, max_ms = max(max_ms, ?5)"},
        {&m_findSite, "SELECT id FROM sites WHERE address = ?"},
        {&m_addSite, "INSERT INTO sites(address) VALUES(?)"},
        {&m_findText, "SELECT id FROM texts WHERE text = ?"},
        {&m_addText, "INSERT INTO texts(text) VALUES(?)"},
        // Reads every record (one dated late may stand anywhere), so it
        // runs once a day at most.
        {&m_pruneRaw, "DELETE FROM records WHERE at < ?"},
        {&m_pruneHours, "DELETE FROM hours WHERE hour < ?1; "},
        {&m_pruneStarts, "DELETE FROM hour_starts WHERE hour < ?"},
        {&m_summarized, "SELECT coalesce(max(hour), -9223372036854775807) FROM hours"},
    };
    for (const Text& text : statements) {
      if (sqlite3_prepare_v3(m_database.db, text.sql, -1, SQLITE_PREPARE_PERSISTENT, text.statement,
                             nullptr) != SQLITE_OK) {
        why = history_detail::ErrorText(m_database.db);
        return false;
      }
    }
    m_stats.pageSize = 0;
    sqlite3_stmt* pageSize = nullptr;
    if (sqlite3_prepare_v2(m_database.db, "PRAGMA page_size", -1, &pageSize, nullptr) == SQLITE_OK &&
        sqlite3_step(pageSize) == SQLITE_ROW)
      m_stats.pageSize = static_cast<uint32_t>(sqlite3_column_int(pageSize, 0));
    sqlite3_finalize(pageSize);
    // Setting a hook replaces SQLite's automatic checkpoint, which is why CountFrames has to start
    // checkpoints itself.
    sqlite3_wal_hook(m_database.db, &Writer::CountFrames, this);
    return true;
  }

  // The hours that ended while no copy ran are summed up before the window
  // reads them.
  bool SummarizeAtOpen(int64_t now, std::string& why) {
    sqlite3* db = m_database.db;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      why = history_detail::ErrorText(db);
      return false;
    }
    if (!history_detail::SummarizeHours(db, HourOf(now - kSummaryGraceSeconds), why) ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (why.empty()) why = history_detail::ErrorText(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  }

  // The WAL's length in frames after each commit: it only grows until a
  // checkpoint starts it again from the beginning.
  static int CountFrames(void* self, sqlite3*, const char*, int frames) {
    auto* writer = static_cast<Writer*>(self);
    const auto now = static_cast<uint64_t>(frames);
    // Going from 40 to 55 frames adds 15; a count of 12 after that means the WAL began again, so
    // all 12 are new.
    writer->m_stats.walFrames += now >= writer->m_walFrames ? now - writer->m_walFrames : now;
    writer->m_walFrames = now;
    // As SQLite's own hook would, once the WAL is long enough.
    if (frames >= 1000) {
      // PASSIVE does not wait for readers or writers. Its result is dropped, because an error
      // returned from the hook would make a finished COMMIT report failure.
      sqlite3_wal_checkpoint_v2(writer->m_database.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
  }

  int64_t SummarizedThrough() {
    const int64_t hour = sqlite3_step(m_summarized) == SQLITE_ROW ? sqlite3_column_int64(m_summarized, 0) : 0;
    sqlite3_reset(m_summarized);
    return hour;
  }

  // For statements that return no rows, where SQLITE_DONE is success. The reset readies the
  // statement again after a failure too, and clearing drops pointers bound with SQLITE_STATIC.
  static bool Step(sqlite3_stmt* statement) {
    const int stepped = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return stepped == SQLITE_DONE;
  }

  // The number of an address or a text, stored when it is new.
  bool Intern(std::unordered_map<std::string, int64_t>& ids, sqlite3_stmt* find, sqlite3_stmt* add,
              const std::string& text, int64_t& id) {
    if (const auto known = ids.find(text); known != ids.end()) {
      id = known->second;
      return true;
    }
    sqlite3_bind_text(find, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    const int found = sqlite3_step(find);
    if (found == SQLITE_ROW) id = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
    if (found != SQLITE_ROW) {
      // Only SQLITE_DONE means the text is absent; any other code is an error and must not lead to
      // an insert.
      if (found != SQLITE_DONE) return false;
      sqlite3_bind_text(add, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (!Step(add)) return false;
      id = sqlite3_last_insert_rowid(m_database.db);
    }
    // Numbers of a transaction rolled back would be wrong later: the cache
    // is emptied whenever one is.
    ids.emplace(text, id);
    return true;
  }

  Written Failed() {
    const int rc = sqlite3_extended_errcode(m_database.db);
    Written result{store_detail::IsDamage(rc) ? Outcome::Damaged
                   : IsLock(rc)               ? Outcome::Locked
                                              : Outcome::Failed,
                   history_detail::ErrorText(m_database.db)};
    return result;
  }
  // The error is read first, since ROLLBACK would replace it. Some errors make SQLite roll back by
  // itself; autocommit is then on again and another ROLLBACK would fail. m_lastHour is forgotten
  // because the hour start it stands for may be undone.
  Written RolledBack() {
    Written result = Failed();
    if (!sqlite3_get_autocommit(m_database.db))
      sqlite3_exec(m_database.db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_siteIds.clear();
    m_textIds.clear();
    m_lastHour = INT64_MIN;
    return result;
  }

  const std::filesystem::path m_stateHome;
  Database m_database;
  int m_waitMs = history_detail::kBusyTimeoutMs;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_hourStart = nullptr;
  sqlite3_stmt* m_addToHour = nullptr;
  sqlite3_stmt* m_findSite = nullptr;
  sqlite3_stmt* m_addSite = nullptr;
  sqlite3_stmt* m_findText = nullptr;
  sqlite3_stmt* m_addText = nullptr;
  sqlite3_stmt* m_pruneRaw = nullptr;
  sqlite3_stmt* m_pruneHours = nullptr;
  sqlite3_stmt* m_pruneStarts = nullptr;
  // The cut of the last committed prune; INT64_MIN until there is one.
  int64_t m_prunedBefore = INT64_MIN;
  sqlite3_stmt* m_summarized = nullptr;
  std::unordered_map<std::string, int64_t> m_siteIds;
  std::unordered_map<std::string, int64_t> m_textIds;
  int64_t m_lastHour = INT64_MIN;
  uint64_t m_walFrames = 0;
  WriteStats m_stats;
};

// The thread starts in the last initializer, and m_thread is the last member, so Run finds the
// others already built.
HistoryLog::HistoryLog(std::filesystem::path stateHome, Clock& clock, FailureReport onFailure, Clock& pace)
    : m_stateHome(std::move(stateHome)),
      m_clock(clock),
      m_pace(pace),
      m_onFailure(std::move(onFailure)),
      m_writer(std::make_unique<Writer>(m_stateHome)),
      m_thread([this] { Run(); }) {}

// The flag is set before the events, so that a woken thread sees it. Both are set because the
// thread may be in either wait.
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
  bool full = false;
  {
    std::lock_guard lock(m_mutex);
    // An empty queue being filled starts a new batch, and m_queuedCount counts batches, not
    // records.
    first = m_queued.records.empty() && m_queued.pruneBefore == 0;
    m_queued.records.push_back(std::move(record));
    // Equality lets one record of a batch give the signal; a queue that filled up during a write
    // is caught by the size test in Run().
    full = m_queued.records.size() == kBatchRecords;
    if (first) ++m_queuedCount;
  }
  // Only the first record of a batch wakes the writer, and the one that
  // fills it.
  if (first) m_work.Set();
  if (full) m_wakeEarly.Set();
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

// Returns at once when every batch counted so far is done. It must not be called from the failure
// report: that runs on the log's thread, which alone advances m_writtenCount.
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

HistoryLog::WriteStats HistoryLog::Stats() {
  std::lock_guard lock(m_mutex);
  return m_stats;
}

// Called without m_mutex held, so the receiver may append records.
void HistoryLog::Tell(const HistoryNotice& notice) {
  if (m_onFailure) m_onFailure(notice);
}

bool HistoryLog::WriteOrKeep(Batch& batch) {
  const int64_t now = m_clock.NowSeconds();
  Written written = m_writer->Write(batch, now);
  if (written.outcome == Outcome::Damaged) {
    // Set aside as the settings store's file is, and a new one started.
    m_writer->Close();
    std::string error;
    // The path is free after the move, so the next Write() opens a new file there.
    const std::filesystem::path moved = store_detail::MoveAside(m_writer->FileIn(), &error);
    if (moved.empty()) {
      written.why += "; it cannot be moved aside (" + error + ")";
      written.outcome = Outcome::Failed;
    } else {
      Tell({HistoryNotice::Kind::MovedAside, written.why, moved});
      written = m_writer->Write(batch, now);
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_stats = m_writer->Stats();
  }
  switch (written.outcome) {
    case Outcome::Written:
      m_lockedSince = -1;
      m_stillLockedTold = false;
      return false;
    case Outcome::Locked:
      // Time is measured between attempts: first locked at 1,000, it is told again at the first
      // attempt from 1,600 on.
      if (m_lockedSince < 0) {
        m_lockedSince = now;
        Tell({HistoryNotice::Kind::Retrying, written.why, {}});
      } else if (!m_stillLockedTold && now - m_lockedSince >= kRetryReportSeconds) {
        m_stillLockedTold = true;
        Tell({HistoryNotice::Kind::StillLocked, written.why, {}});
      }
      // Cutting at the end keeps the oldest records and drops the newest.
      if (batch.records.size() > kMaxWaitingRecords) batch.records.resize(kMaxWaitingRecords);
      return true;
    case Outcome::Damaged:
    case Outcome::Failed: break;
  }
  // Told once in the log's life. Returning false makes Run() drop the batch.
  if (!m_failureTold) {
    m_failureTold = true;
    Tell({HistoryNotice::Kind::Failed, written.why, {}});
  }
  return false;
}

// Each pass waits for work, lets a batch gather, takes the queue and writes it. A batch kept for a
// retry goes with the next pass, which comes after kIdleWaitMs even when nothing new arrives.
void HistoryLog::Run() {
  // At once, so that a history that cannot be kept is told at the start.
  {
    Batch nothing;
    WriteOrKeep(nothing);
  }
  for (;;) {
    {
      ManualResetEvent* const work[] = {&m_work};
      m_pace.WaitForEvents(work, kIdleWaitMs);
    }
    // Records wait for more to come, up to a whole batch or its time.
    bool hurry = false;
    {
      std::lock_guard lock(m_mutex);
      hurry = m_hurry || m_stopping || m_queued.records.size() >= kBatchRecords;
    }
    // After an idle timeout m_work is not set, so a retry goes ahead without waiting for more
    // records.
    if (!hurry && m_work.IsSet()) {
      ManualResetEvent* const early[] = {&m_wakeEarly};
      m_pace.WaitForEvents(early, kBatchSeconds * 1000);
    }
    // Reset before the queue is taken: a batch begun later sets the event again. In the other
    // order its signal could be wiped out.
    m_work.Reset();
    Batch batch = std::move(m_retry);
    // Moving a Batch leaves its pruneBefore as it was; a fresh one clears it.
    m_retry = Batch();
    uint64_t taken = 0;
    bool stopping = false;
    {
      std::lock_guard lock(m_mutex);
      batch.records.insert(batch.records.end(), std::make_move_iterator(m_queued.records.begin()),
                           std::make_move_iterator(m_queued.records.end()));
      if (m_queued.pruneBefore != 0) batch.pruneBefore = m_queued.pruneBefore;
      m_queued = Batch();
      // Read under the lock that took the queue, so it covers exactly the batches taken.
      taken = m_queuedCount;
      stopping = m_stopping;
      m_hurry = false;
      m_wakeEarly.Reset();
    }
    if (stopping) m_writer->LimitWaits(kExitWaitMs);
    if (!batch.records.empty() || batch.pruneBefore != 0) {
      if (WriteOrKeep(batch)) m_retry = std::move(batch);
    }
    {
      std::lock_guard lock(m_mutex);
      // A batch dropped or kept for a retry counts as done too, so Flush() does not hang on a
      // locked file.
      m_writtenCount = taken;
    }
    m_written.notify_all();
    if (stopping) break;
  }
  // Closes the database on the thread that used it, before the destructor's join returns.
  m_writer.reset();
}

}  // namespace rs
