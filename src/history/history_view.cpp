#include "history/history_view.h"

#include <algorithm>
#include <iterator>

#include "engine/site_table.h"

namespace rs {
namespace {

// The slot holding `at`, or -1 outside [bounds.front(), bounds.back()).
int SlotIndex(std::span<const int64_t> bounds, int64_t at) {
  if (bounds.size() < 2 || at < bounds.front() || at >= bounds.back()) return -1;
  const auto after = std::upper_bound(bounds.begin(), bounds.end(), at);
  return static_cast<int>(std::distance(bounds.begin(), after)) - 1;
}

// One slot per pair of bounds, each record added to the slot holding it.
template <typename Slot, typename Add>
std::vector<Slot> Gather(std::span<const HistoryRecord> records, std::span<const int64_t> bounds, Add add) {
  std::vector<Slot> slots;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    Slot slot;
    slot.from = bounds[i];
    slot.to = bounds[i + 1];
    slots.push_back(slot);
  }
  for (const HistoryRecord& record : records) {
    const int index = SlotIndex(bounds, record.at);
    if (index >= 0) add(slots[static_cast<std::size_t>(index)], record);
  }
  return slots;
}

// Where an outcome's statuses go in a slot's list: checks without a result
// last.
int ListRank(CheckOutcome outcome) {
  return outcome == CheckOutcome::None ? 4 : static_cast<int>(outcome);
}

}  // namespace

CheckOutcome OutcomeOf(const std::string& status) {
  if ((!status.empty() && IsQuietStatus(status)) || status == kStatusWasDown) return CheckOutcome::Good;
  if (status == kStatusChanged) return CheckOutcome::Changed;
  if (status == kStatusPageNotFound || status == kStatusNoConnection || status == kStatusServerDown)
    return CheckOutcome::Failed;
  return CheckOutcome::None;
}

bool IsGoodCheck(const HistoryRecord& record) {
  switch (OutcomeOf(record.status)) {
    case CheckOutcome::Good: return true;
    // The fetch counts a final status of 400 or more as no page.
    case CheckOutcome::Changed: return record.http > 0 && record.http < 400;
    case CheckOutcome::None:
    case CheckOutcome::Failed: break;
  }
  return false;
}

std::vector<HistorySlot> BucketRecords(std::span<const HistoryRecord> records,
                                       std::span<const int64_t> bounds) {
  return Gather<HistorySlot>(records, bounds, [](HistorySlot& slot, const HistoryRecord& record) {
    ++slot.checks;
    const CheckOutcome outcome = OutcomeOf(record.status);
    slot.worst = std::max(slot.worst, outcome);
    const std::string status =
        outcome == CheckOutcome::Good && record.status != kStatusWasDown ? "OK" : record.status;
    auto same = std::find_if(slot.statuses.begin(), slot.statuses.end(),
                             [&](const StatusCount& counted) { return counted.status == status; });
    if (same != slot.statuses.end()) {
      ++same->count;
      return;
    }
    // Before the first of a worse outcome, so the list stays ordered.
    const auto worse = std::find_if(
        slot.statuses.begin(), slot.statuses.end(),
        [&](const StatusCount& counted) { return ListRank(OutcomeOf(counted.status)) > ListRank(outcome); });
    slot.statuses.insert(worse, StatusCount{status, 1});
  });
}

std::vector<int64_t> EvenBounds(int64_t end, int64_t slotSeconds, int count) {
  std::vector<int64_t> bounds;
  for (int i = count; i >= 0; --i) bounds.push_back(end - i * slotSeconds);
  return bounds;
}

std::optional<double> GoodShare::Percent() const {
  if (checked == 0) return std::nullopt;
  return 100.0 * good / checked;
}

GoodShare ShareOfGoodChecks(std::span<const HistoryRecord> records, int64_t now, int64_t spanSeconds) {
  GoodShare share;
  for (const HistoryRecord& record : records) {
    if (record.at <= now - spanSeconds || record.at > now) continue;
    if (OutcomeOf(record.status) == CheckOutcome::None) continue;
    ++share.checked;
    if (IsGoodCheck(record)) ++share.good;
  }
  return share;
}

std::optional<int> FetchTimeSlot::MeanMs() const {
  if (checks == 0) return std::nullopt;
  return static_cast<int>(totalMs / checks);
}

std::vector<FetchTimeSlot> FetchTimes(std::span<const HistoryRecord> records,
                                      std::span<const int64_t> bounds) {
  return Gather<FetchTimeSlot>(records, bounds, [](FetchTimeSlot& slot, const HistoryRecord& record) {
    ++slot.checks;
    slot.totalMs += record.ms;
    slot.maxMs = std::max(slot.maxMs, record.ms);
  });
}

}  // namespace rs
