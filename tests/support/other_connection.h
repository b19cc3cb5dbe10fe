#pragma once

#include <sqlite3.h>

#include <filesystem>

namespace rs::test {

// Another program's connection to a store file that runs the SQL given and
// keeps what it took (a write lock, an exclusive lock) for as long as it
// lives; it ends by rolling back.
class OtherConnection {
 public:
  OtherConnection(const std::filesystem::path& file, const char* sql) {
    m_ok = sqlite3_open(file.c_str(), &m_db) == SQLITE_OK &&
           sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~OtherConnection() {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
  }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  bool ok() const { return m_ok; }

 private:
  sqlite3* m_db = nullptr;
  bool m_ok = false;
};

// What another program runs to keep the store locked, reads included.
inline constexpr const char* kExclusiveLockSql =
    "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT OR REPLACE INTO reg_key VALUES('other');";

}  // namespace rs::test
