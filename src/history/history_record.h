#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rs {

// One check of one row, as the history keeps it.
struct HistoryRecord {
  std::string address;
  int64_t at = 0;        // Unix seconds
  std::string status;    // the row's status after the check; empty when it stayed empty
  int http = 0;          // HTTP status of the first fetch; 0 when there was no answer
  int ms = 0;            // that fetch's time in milliseconds
  std::string detail{};  // why the check ended as it did, in words; empty when nothing is to be said
};

// The checks of one site with one status in one hour of Unix time.
struct HourSummary {
  int64_t hour = 0;  // the hour from hour * 3600 on
  std::string status;
  int checks = 0;
  int answered = 0;  // of them, with an HTTP status of the first fetch from 1 to 399
  int64_t totalMs = 0;
  int maxMs = 0;
};

// The hour of Unix time holding `at`.
inline int64_t HourOf(int64_t at) {
  // Rounded down before the epoch too, with no overflow at the least value.
  return at >= 0 ? at / 3600 : -((-(at + 1)) / 3600) - 1;
}

// The status a summary counts a check under: every "OK" form as "OK", as
// the window counts them, so that an hour of a site is a row or two.
inline std::string SummaryStatus(const std::string& status) {
  return status.compare(0, 2, "OK") == 0 ? std::string("OK") : status;
}

// The summaries of `records`, by hour, then status as first seen.
inline std::vector<HourSummary> SummarizeByHour(const std::vector<HistoryRecord>& records) {
  std::vector<HourSummary> hours;
  std::map<std::pair<int64_t, std::string>, std::size_t> found;  // where each is in `hours`
  for (const HistoryRecord& record : records) {
    const int64_t hour = HourOf(record.at);
    std::string status = SummaryStatus(record.status);
    const auto [at, added] = found.try_emplace({hour, status}, hours.size());
    if (added) hours.push_back(HourSummary{hour, std::move(status)});
    HourSummary* const same = &hours[at->second];
    ++same->checks;
    if (record.http > 0 && record.http < 400) ++same->answered;
    same->totalMs += record.ms;
    same->maxMs = std::max(same->maxMs, record.ms);
  }
  std::stable_sort(hours.begin(), hours.end(),
                   [](const HourSummary& a, const HourSummary& b) { return a.hour < b.hour; });
  return hours;
}

// Where the History window reads its records from.
class HistorySource {
 public:
  // The records of one address with at >= since, oldest first.
  virtual std::vector<HistoryRecord> Read(const std::string& address, int64_t since) = 0;
  // The summaries of one address for the hours from sinceHour to before
  // beforeHour, oldest first. Those of the records that Read gives, by
  // default; a source that keeps them reads them at less cost.
  virtual std::vector<HourSummary> ReadHours(const std::string& address, int64_t sinceHour,
                                             int64_t beforeHour) {
    std::vector<HistoryRecord> records = Read(address, sinceHour * 3600);
    std::erase_if(records,
                  [beforeHour](const HistoryRecord& record) { return record.at >= beforeHour * 3600; });
    return SummarizeByHour(records);
  }

 protected:
  ~HistorySource() = default;
};

}  // namespace rs
