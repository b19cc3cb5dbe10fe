#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "history/history_record.h"

namespace rs {

// What one check says about the site, from the row's status after it;
// ordered from best to worst so that a slot shows its largest.
enum class CheckOutcome : int {
  None = 0,     // no result: the check ended without a status
  Good = 1,     // the page was read ("OK" form, "WAS DOWN")
  Changed = 2,  // "CHANGED"
  Failed = 3,   // "Page Not Found", "No Connection", "SERVER DOWN"
};

CheckOutcome OutcomeOf(const std::string& status);

// Whether the check read the page. A "CHANGED" status stays through later
// checks whatever they fetched, so for it the first fetch's answer decides.
bool IsGoodCheck(const HistoryRecord& record);

// How often one status came in a slot; every "OK" form counts as "OK".
struct StatusCount {
  std::string status;
  int count = 0;
};

// One check that said why it ended as it did.
struct CheckNote {
  int64_t at = 0;
  std::string status;
  std::string detail;
};

// One slot of a strip: the checks with from <= at < to.
struct HistorySlot {
  // The notes a slot keeps at most, the latest.
  static constexpr std::size_t kMaxNotes = 10;

  int64_t from = 0;
  int64_t to = 0;
  int checks = 0;
  CheckOutcome worst = CheckOutcome::None;
  // Best outcome first, those without a result last, each outcome's in the
  // order first seen.
  std::vector<StatusCount> statuses;
  // The latest checks with a detail, oldest first, and how many more came
  // before them.
  std::vector<CheckNote> notes;
  int earlierNotes = 0;
};

// `bounds` ascending; slot i runs from bounds[i] to bounds[i + 1]. Records
// outside every slot are left out; they need not be sorted. Each hourly
// summary counts in the slot holding its hour's start.
std::vector<HistorySlot> BucketRecords(std::span<const HistoryRecord> records,
                                       std::span<const int64_t> bounds,
                                       std::span<const HourSummary> hours = {});

// count + 1 bounds of slots of `slotSeconds` each, the last ending at `end`.
std::vector<int64_t> EvenBounds(int64_t end, int64_t slotSeconds, int count);

// Good checks among those with a result, over now - spanSeconds < at <= now.
struct GoodShare {
  int good = 0;
  int checked = 0;
  // Percent of good checks; none without any checked.
  std::optional<double> Percent() const;
};

GoodShare ShareOfGoodChecks(std::span<const HistoryRecord> records, int64_t now, int64_t spanSeconds,
                            std::span<const HourSummary> hours = {});

// The fetch times of the checks in one stretch of the chart.
struct FetchTimeSlot {
  int64_t from = 0;
  int64_t to = 0;
  int checks = 0;
  int64_t totalMs = 0;
  int maxMs = 0;

  std::optional<int> MeanMs() const;
};

std::vector<FetchTimeSlot> FetchTimes(std::span<const HistoryRecord> records, std::span<const int64_t> bounds,
                                      std::span<const HourSummary> hours = {});

}  // namespace rs
