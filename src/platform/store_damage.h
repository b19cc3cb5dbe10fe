#pragma once

// How the store tells a damaged or foreign file from one it merely cannot
// reach, and how it sets a damaged file aside without destroying it.

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace rs::store_detail {

// A result code that says the file is no (sound) database.
bool IsDamage(int rc);

enum class FileHealth { Sound, Damaged, Failed };

struct FileCheck {
  FileHealth health = FileHealth::Failed;
  // Both tables of the store are there (and sound): nothing needs creating.
  bool tablesExist = false;
};

// Proves the file of the connection readable (quick_check) and finds out
// whether tables of the store's names have the columns the store needs.
// Damaged: not a database, damaged, or tables of another shape. Failed: it
// could not be read (locked, an I/O error); the connection's error says why.
// Nothing is written.
FileCheck CheckFile(sqlite3* db);

// Moves the file with its -wal and -shm beside it, under
// "<name>.damaged-<date>-<time>" (with "-2", "-3"... when that name is
// taken). Answers the new path of the file, empty when it could not move
// (`error` then says why).
std::filesystem::path MoveAside(const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace rs::store_detail
