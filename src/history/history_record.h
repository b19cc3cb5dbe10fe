#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rs {

// One check of one row, as the history keeps it.
struct HistoryRecord {
  std::string address;
  int64_t at = 0;      // Unix seconds
  std::string status;  // the row's status after the check; empty when it stayed empty
  int http = 0;        // HTTP status of the first fetch; 0 when there was no answer
  int ms = 0;          // that fetch's time in milliseconds
  std::string detail{};  // why the check ended as it did, in words; empty when nothing is to be said
};

// Where the History window reads its records from.
class HistorySource {
 public:
  // The records of one address with at >= since, oldest first.
  virtual std::vector<HistoryRecord> Read(const std::string& address, int64_t since) = 0;

 protected:
  ~HistorySource() = default;
};

}  // namespace rs
