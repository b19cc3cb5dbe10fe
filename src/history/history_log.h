#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/history_record.h"
#include "platform/clock.h"
#include "platform/manual_reset_event.h"

namespace rs {

// What the log tells of its file.
struct HistoryNotice {
  enum class Kind {
    Failed,       // the history cannot be kept: records are dropped
    Retrying,     // another process holds the file: records wait and are retried
    StillLocked,  // still held after kRetryReportSeconds
    MovedAside,   // the file was damaged, moved to `movedTo`, and a new one started
  };
  Kind kind = Kind::Failed;
  std::string reason;
  std::filesystem::path movedTo;
};

// The history of every check: STATE/ridge-sentinel/history.db (STATE being
// $XDG_STATE_HOME or ~/.local/state), an SQLite file in WAL mode of its own,
// apart from the settings store. Records are appended from the check cycle
// and written by a thread of the log's own: they wait in memory up to
// kBatchSeconds, or until kBatchRecords wait, or the exit, and then go in
// one transaction, so that appending never waits for the file and a crash
// loses at most the last minute. A file that cannot be opened or written
// costs the history alone: the records are dropped and the failure is
// reported once. A file another process holds is retried with the records
// kept; a damaged one is moved aside and a new one started.
class HistoryLog {
 public:
  // Called on the log's thread; each kind at most once while it lasts.
  using FailureReport = std::function<void(const HistoryNotice& notice)>;

  // How long records and their hourly summaries are kept.
  static constexpr int64_t kKeepSeconds = int64_t{90} * 24 * 3600;
  static constexpr uint32_t kBatchSeconds = 60;
  static constexpr size_t kBatchRecords = 1000;
  // A file held this long is told again.
  static constexpr int64_t kRetryReportSeconds = 600;
  // Records kept for a held file at most; later ones are dropped.
  static constexpr size_t kMaxWaitingRecords = 200'000;

  // What went through the WAL, for the benchmarks.
  struct WriteStats {
    uint64_t transactions = 0;
    uint64_t walFrames = 0;
    uint32_t pageSize = 0;
  };

  // `stateHome` is the user's state folder (UserStateHome() in the program);
  // `clock` dates the pruning and `pace` times the writer's waits.
  HistoryLog(std::filesystem::path stateHome, Clock& clock, FailureReport onFailure,
             Clock& pace = RealClock());
  // Writes what is still queued, then ends the thread.
  ~HistoryLog();
  HistoryLog(const HistoryLog&) = delete;
  HistoryLog& operator=(const HistoryLog&) = delete;

  // Queues one record; never waits for the file.
  void Append(HistoryRecord record);
  // Queues the removal of the records older than kKeepSeconds.
  void Prune();
  // Waits until everything queued so far has been written (or dropped, or
  // kept for a retry).
  void Flush();
  WriteStats Stats();

  // The file under a state folder.
  static std::filesystem::path FileIn(const std::filesystem::path& stateHome);

 private:
  struct Batch {
    std::vector<HistoryRecord> records;
    int64_t pruneBefore = 0;  // 0: no pruning
  };
  class Writer;

  void Run();
  void Tell(const HistoryNotice& notice);
  // Writes the batch, or keeps it for a retry; true when the writer waits to retry.
  bool WriteOrKeep(Batch& batch);

  const std::filesystem::path m_stateHome;
  Clock& m_clock;
  Clock& m_pace;
  FailureReport m_onFailure;
  std::unique_ptr<Writer> m_writer;

  std::mutex m_mutex;
  std::condition_variable m_written;
  Batch m_queued;
  uint64_t m_queuedCount = 0;   // batches handed in (records and prunes)
  uint64_t m_writtenCount = 0;  // of them, written or dropped
  WriteStats m_stats;
  bool m_stopping = false;
  bool m_hurry = false;
  ManualResetEvent m_work;
  ManualResetEvent m_wakeEarly;
  // The log's thread only.
  bool m_failureTold = false;
  int64_t m_lockedSince = -1;  // -1: the file is not held by another
  bool m_stillLockedTold = false;
  Batch m_retry;
  std::thread m_thread;
};

}  // namespace rs
