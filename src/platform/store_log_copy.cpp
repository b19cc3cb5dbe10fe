#include "platform/store_log_copy.h"

#include <algorithm>
#include <system_error>

namespace rs::store_detail {

Checkpointer::Checkpointer(std::filesystem::path file, int pageSize)
    : m_file(std::move(file)), m_logPages(std::max(1, kLogBytes / std::max(pageSize, 1))) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

int Checkpointer::Committed(void* context, sqlite3*, const char*, int logPages) {
  auto* self = static_cast<Checkpointer*>(context);
  if (logPages >= self->m_logPages) self->Ask();
  return SQLITE_OK;
}

void Checkpointer::Ask() {
  std::lock_guard lock(m_mutex);
  if (m_stop) return;
  m_asked = true;
  if (!m_thread.joinable()) {
    // Called from within SQLite: nothing may escape. Without the thread
    // the log is copied when the last connection closes.
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return;
    }
  }
  m_wake.notify_one();
}

void Checkpointer::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_asked || m_stop; });
    if (m_stop) return;
    m_asked = false;
    lock.unlock();
    Copy();
    lock.lock();
  }
}

// A passive copy never waits for readers or writers: what they still need
// stays in the log for the next one. The connection is opened for the copy
// only, so that the store keeps no descriptors of its own open.
void Checkpointer::Copy() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

}  // namespace rs::store_detail
