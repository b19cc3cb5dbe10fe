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

// The history of every check: STATE/ridge-sentinel/history.db (STATE being
// $XDG_STATE_HOME or ~/.local/state), an SQLite file in WAL mode of its own,
// apart from the settings store. Records are appended from the check cycle
// and written by a thread of the log's own, a batch per transaction and at
// most one transaction a second, so that appending never waits for the
// file. A file that cannot be opened or written costs the history alone:
// the records are dropped and the failure is reported once.
class HistoryLog {
 public:
  // Called once, on the log's thread, with why the history cannot be kept.
  using FailureReport = std::function<void(const std::string& reason)>;

  // How long records are kept.
  static constexpr int64_t kKeepSeconds = int64_t{90} * 24 * 3600;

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
  // Waits until everything queued so far has been written (or dropped).
  void Flush();

  // The file under a state folder.
  static std::filesystem::path FileIn(const std::filesystem::path& stateHome);

 private:
  struct Batch {
    std::vector<HistoryRecord> records;
    int64_t pruneBefore = 0;  // 0: no pruning
  };
  class Writer;

  void Run();
  void Fail(const std::string& reason);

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
  bool m_stopping = false;
  bool m_hurry = false;
  ManualResetEvent m_work;
  ManualResetEvent m_wakeEarly;
  bool m_failureTold = false;  // the log's thread only
  std::thread m_thread;
};

}  // namespace rs
