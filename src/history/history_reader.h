#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_database.h"
#include "history/history_record.h"

namespace rs {

// Reads the history file on a connection of its own that only reads, so it
// works beside the log's writer, in this process or in another copy.
class HistoryReader final : public HistorySource {
 public:
  // `stateHome` as for HistoryLog.
  explicit HistoryReader(std::filesystem::path stateHome);
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // The records of the address (every address when empty) with at >= since,
  // oldest first; none while there is no history file yet; nothing, with
  // `why` saying why, when the file cannot be read.
  std::optional<std::vector<HistoryRecord>> ReadChecked(const std::string& address, int64_t since,
                                                        std::string& why);
  // As above, but a file that cannot be read gives no records.
  std::vector<HistoryRecord> Read(const std::string& address, int64_t since) override;
  // The hourly summaries the log keeps; none when they cannot be read.
  std::vector<HourSummary> ReadHours(const std::string& address, int64_t sinceHour,
                                     int64_t beforeHour) override;

 private:
  // Opens the file when it is not open; Missing while there is none.
  history_detail::Found OpenIfClosed(std::string& why);

  const std::filesystem::path m_stateHome;
  std::mutex m_mutex;
  history_detail::Database m_database;
  std::filesystem::path m_file;
  std::pair<uint64_t, uint64_t> m_opened;  // device and inode of the file open
};

}  // namespace rs
