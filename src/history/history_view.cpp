/*
 * Turns an address's single checks and hourly summaries into slots for a strip, slots of fetch
 * times and a share of good checks. Both kinds of slots come from Gather, which makes the empty
 * slots and hands each record or summary to a callback that adds it up; the share walks the same
 * inputs over a window of its own. OutcomeOf decides for all of them but the fetch times what a
 * status means. Records and summaries are simply added together, so a check given in both counts
 * twice.
 */
#include "history/history_view.h"

#include <algorithm>
#include <iterator>

#include "engine/site_table.h"

namespace rs {
namespace {

// The slot holding `at`, or -1 outside [bounds.front(), bounds.back()).
int SlotIndex(std::span<const int64_t> bounds, int64_t at) {
  if (bounds.size() < 2 || at < bounds.front() || at >= bounds.back()) return -1;
  // The first bound greater than `at` closes its slot, so the slot is one before it. With bounds
  // 0, 100, 200 and at = 100 that is the bound at index 2, hence slot 1: a time on a bound belongs
  // to the slot it opens.
  const auto after = std::upper_bound(bounds.begin(), bounds.end(), at);
  return static_cast<int>(std::distance(bounds.begin(), after)) - 1;
}

// One slot per pair of bounds, each record added to the slot holding it,
// and each summary to the slot holding its hour's start.
template <typename Slot, typename Add, typename AddHour>
std::vector<Slot> Gather(std::span<const HistoryRecord> records, std::span<const HourSummary> hours,
                         std::span<const int64_t> bounds, Add add, AddHour addHour) {
  std::vector<Slot> slots;
  // Written as i + 1 < size, because size() - 1 would wrap around for empty bounds. Fewer than two
  // bounds give no slots, and SlotIndex then answers -1 for every time.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    Slot slot;
    slot.from = bounds[i];
    slot.to = bounds[i + 1];
    slots.push_back(slot);
  }
  // Summaries go in before the records, so their statuses come first among those of the same
  // outcome.
  for (const HourSummary& hour : hours) {
    const int index = SlotIndex(bounds, hour.hour * 3600);
    if (index >= 0) addHour(slots[static_cast<std::size_t>(index)], hour);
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
  // 4 lies past Failed, which is 3, so checks without a result sort behind the failures although
  // None is the smallest outcome.
  return outcome == CheckOutcome::None ? 4 : static_cast<int>(outcome);
}

// Checks of one status into a slot: its worst outcome and its counts,
// which stay ordered from best to worst.
void CountStatus(HistorySlot& slot, const std::string& recorded, int checks) {
  slot.checks += checks;
  const CheckOutcome outcome = OutcomeOf(recorded);
  // None is 0, so a check with a result outranks any number without one.
  slot.worst = std::max(slot.worst, outcome);
  // Good statuses are merged into one "OK" entry, except kStatusWasDown, which keeps an entry of
  // its own.
  const std::string status = outcome == CheckOutcome::Good && recorded != kStatusWasDown ? "OK" : recorded;
  auto same = std::find_if(slot.statuses.begin(), slot.statuses.end(),
                           [&](const StatusCount& counted) { return counted.status == status; });
  if (same != slot.statuses.end()) {
    same->count += checks;
    return;
  }
  // Before the first of a worse outcome, so the list stays ordered.
  const auto worse = std::find_if(
      slot.statuses.begin(), slot.statuses.end(),
      [&](const StatusCount& counted) { return ListRank(OutcomeOf(counted.status)) > ListRank(outcome); });
  slot.statuses.insert(worse, StatusCount{status, checks});
}

// Good checks among the summed up ones: a "CHANGED" status counts those
// whose first fetch read the page, as IsGoodCheck does.
int GoodChecks(const HourSummary& hour) {
  switch (OutcomeOf(hour.status)) {
    case CheckOutcome::Good: return hour.checks;
    case CheckOutcome::Changed: return hour.answered;
    case CheckOutcome::None:
    case CheckOutcome::Failed: break;
  }
  return 0;
}

}  // namespace

CheckOutcome OutcomeOf(const std::string& status) {
  // The test for empty comes first, so that an empty status ends as None whatever IsQuietStatus
  // says of it.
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
                                       std::span<const int64_t> bounds, std::span<const HourSummary> hours) {
  std::vector<HistorySlot> slots = Gather<HistorySlot>(
      records, hours, bounds,
      [](HistorySlot& slot, const HistoryRecord& record) {
        CountStatus(slot, record.status, 1);
        // The check is counted above in any case; only one with a detail also leaves a note.
        // Summaries add counts but no notes.
        if (record.detail.empty()) return;
        slot.notes.push_back({record.at, record.status, record.detail});
      },
      [](HistorySlot& slot, const HourSummary& hour) { CountStatus(slot, hour.status, hour.checks); });
  for (HistorySlot& slot : slots) {
    // Records may come in any order, and the trimming below takes the front of the list for the
    // oldest. Notes of the same second keep the order they were given in.
    std::stable_sort(slot.notes.begin(), slot.notes.end(),
                     [](const CheckNote& a, const CheckNote& b) { return a.at < b.at; });
    if (slot.notes.size() <= HistorySlot::kMaxNotes) continue;
    // With 13 notes and a limit of 10, earlier is 3: the three oldest go and earlierNotes says 3.
    const std::size_t earlier = slot.notes.size() - HistorySlot::kMaxNotes;
    slot.earlierNotes = static_cast<int>(earlier);
    slot.notes.erase(slot.notes.begin(), slot.notes.begin() + static_cast<std::ptrdiff_t>(earlier));
  }
  return slots;
}

std::vector<int64_t> EvenBounds(int64_t end, int64_t slotSeconds, int count) {
  std::vector<int64_t> bounds;
  // Counts down so that the bounds ascend: end = 1000, slotSeconds = 100 and count = 3 give 700,
  // 800, 900, 1000.
  for (int i = count; i >= 0; --i) bounds.push_back(end - i * slotSeconds);
  return bounds;
}

std::optional<double> GoodShare::Percent() const {
  if (checked == 0) return std::nullopt;
  return 100.0 * good / checked;
}

GoodShare ShareOfGoodChecks(std::span<const HistoryRecord> records, int64_t now, int64_t spanSeconds,
                            std::span<const HourSummary> hours) {
  GoodShare share;
  for (const HourSummary& hour : hours) {
    const int64_t start = hour.hour * 3600;
    // A summary counts whole or not at all, by its hour's start. With now = 10000 and a span of
    // 3600, hour 2 (from 7200) counts and hour 1 (from 3600) does not.
    if (start <= now - spanSeconds || start > now) continue;
    // Checks without a result are left out of both numbers, so they do not lower the share.
    if (OutcomeOf(hour.status) == CheckOutcome::None) continue;
    share.checked += hour.checks;
    share.good += GoodChecks(hour);
  }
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
  // Whole milliseconds, rounded down: 500 ms over 3 checks gives 166.
  return static_cast<int>(totalMs / checks);
}

std::vector<FetchTimeSlot> FetchTimes(std::span<const HistoryRecord> records, std::span<const int64_t> bounds,
                                      std::span<const HourSummary> hours) {
  return Gather<FetchTimeSlot>(
      records, hours, bounds,
      [](FetchTimeSlot& slot, const HistoryRecord& record) {
        // Every record counts here whatever its status, so the mean includes the time of fetches
        // that got no answer.
        ++slot.checks;
        slot.totalMs += record.ms;
        slot.maxMs = std::max(slot.maxMs, record.ms);
      },
      [](FetchTimeSlot& slot, const HourSummary& hour) {
        slot.checks += hour.checks;
        slot.totalMs += hour.totalMs;
        slot.maxMs = std::max(slot.maxMs, hour.maxMs);
      });
}

}  // namespace rs
