#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace rs::store_detail {

// Copies the write-ahead log back into the database file on a thread of
// its own. Left to SQLite, the copy would run inside the commit that fills
// the log past its limit, and a save of a long list would write and sync
// all its pages twice before it returns. A commit is durable once it is in
// the log; the copy only keeps the log short, and a kill during it loses
// nothing.
class Checkpointer {
 public:
  Checkpointer(std::filesystem::path file, int pageSize);
  // Waits for a copy under way; one only asked for is left to the close of
  // the last connection.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Takes over from SQLite's own copying on the connection.
  void Watch(sqlite3* db) { sqlite3_wal_hook(db, &Checkpointer::Committed, this); }

 private:
  // The log's length from which it is copied back: SQLite's own default,
  // 1,000 pages of 4 KiB.
  static constexpr int kLogBytes = 4000 * 1024;

  // Called on the committing thread, after the commit.
  static int Committed(void* context, sqlite3*, const char*, int logPages);
  void Ask();
  void Run();
  void Copy();

  const std::filesystem::path m_file;
  const int m_logPages;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_asked = false;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace rs::store_detail
