/*
 * Checks how check records become what a history view shows: the outcome of a status, time slots
 * with their counts and worst outcome, the share of good checks, and fetch times per slot. The
 * records are built in memory around the fixed time kNow, so no log has to be written first. Slot
 * bounds come from EvenBounds or are written out by hand, then go with the records to
 * BucketRecords or FetchTimes; ShareOfGoodChecks takes the present time and a span instead.
 */
#include "history/history_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rs {
namespace {

// 800 seconds past a full hour, so slots counted back from it do not line up with clock hours.
constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

HistoryRecord At(int64_t at, std::string status, int http = 200, int ms = 100) {
  return HistoryRecord{"http://127.0.0.1/", at, std::move(status), http, ms, {}};
}

// The outcome follows from the status alone, while good also depends on the HTTP status; that is
// why "CHANGED" appears with several values of http.
struct StatusCase {
  std::string status;
  int http;
  CheckOutcome outcome;
  bool good;
};

TEST(HistoryViewTest, EachStatusGivesItsOutcomeAndWhetherThePageWasRead) {
  const StatusCase cases[] = {
      {"OK 10:11:12", 200, CheckOutcome::Good, true},
      // Set by the first good read after an outage and kept through later
      // good reads; a failure turns it back into "SERVER DOWN".
      {"WAS DOWN", 200, CheckOutcome::Good, true},
      {"CHANGED", 200, CheckOutcome::Changed, true},
      {"CHANGED", 301, CheckOutcome::Changed, true},
      // Kept through later checks, whose own fetch may fail.
      {"CHANGED", 404, CheckOutcome::Changed, false},
      {"CHANGED", 0, CheckOutcome::Changed, false},
      {"Page Not Found", 404, CheckOutcome::Failed, false},
      {"No Connection", 0, CheckOutcome::Failed, false},
      {"SERVER DOWN", 0, CheckOutcome::Failed, false},
      // A check that ended without writing a status.
      {"", 200, CheckOutcome::None, false},
      {"O", 200, CheckOutcome::None, false},
      {"changed", 200, CheckOutcome::None, false},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(OutcomeOf(c.status), c.outcome) << '"' << c.status << '"';
    EXPECT_EQ(IsGoodCheck(At(kNow, c.status, c.http)), c.good) << '"' << c.status << "\" " << c.http;
  }
}

struct BucketCase {
  const char* name;
  std::vector<HistoryRecord> records;
  // Per slot of three one-hour slots ending at kNow: checks and worst.
  std::vector<std::pair<int, CheckOutcome>> slots;
  // Per slot: its status counts, as "status count; ...".
  std::vector<std::string> statuses;
};

// Keeps the order in which the slot holds its statuses, so the expected texts fix that order too.
// An empty status leaves only its count after the space, hence the two spaces in "OK 1;  1".
std::string Counts(const HistorySlot& slot) {
  std::string text;
  for (const StatusCount& counted : slot.statuses)
    text += (text.empty() ? "" : "; ") + counted.status + " " + std::to_string(counted.count);
  return text;
}

// A status is counted without its time: "OK 00:00:00" goes under "OK". The middle slot of the
// third case gets its records out of time order, and its counts still come out as good, changed,
// failed.
TEST(HistoryViewTest, RecordsFallIntoTheirSlotsWhichShowTheWorstOutcome) {
  using enum CheckOutcome;
  const BucketCase cases[] = {
      {"none", {}, {{0, None}, {0, None}, {0, None}}, {"", "", ""}},
      {"bounds belong to the later slot; the end and before the start to none",
       {At(kNow - 3 * kHour - 1, "SERVER DOWN"), At(kNow - 3 * kHour, "OK 00:00:00"),
        At(kNow - kHour - 1, "OK 00:00:00"), At(kNow - kHour, "OK 00:00:00"), At(kNow, "SERVER DOWN")},
       {{1, Good}, {1, Good}, {1, Good}},
       {"OK 1", "OK 1", "OK 1"}},
      {"a failure outweighs a change, which outweighs good reads, in any order",
       {At(kNow - 3 * kHour + 5, "CHANGED"), At(kNow - 3 * kHour + 6, "OK 00:00:00"),
        At(kNow - 2 * kHour + 5, "No Connection"), At(kNow - 2 * kHour + 6, "CHANGED"),
        At(kNow - 2 * kHour + 1, "OK 00:00:00"), At(kNow - 10, "WAS DOWN"), At(kNow - 30, "OK 12:00:00"),
        At(kNow - 20, "Page Not Found")},
       {{2, Changed}, {3, Failed}, {3, Failed}},
       {"OK 1; CHANGED 1", "OK 1; CHANGED 1; No Connection 1", "WAS DOWN 1; OK 1; Page Not Found 1"}},
      {"checks without a status count but show as none",
       {At(kNow - 2 * kHour + 5, ""), At(kNow - 5, ""), At(kNow - 4, "OK 00:00:00")},
       {{0, None}, {1, None}, {2, Good}},
       {"", " 1", "OK 1;  1"}},
  };
  // Three slots need four bounds, as each slot ends where the next one starts.
  const std::vector<int64_t> bounds = EvenBounds(kNow, kHour, 3);
  ASSERT_EQ(bounds, (std::vector<int64_t>{kNow - 3 * kHour, kNow - 2 * kHour, kNow - kHour, kNow}));
  for (const BucketCase& c : cases) {
    const std::vector<HistorySlot> slots = BucketRecords(c.records, bounds);
    // Stops the test before the loop could index past the case's list. A new case needs three
    // entries in both slots and statuses.
    ASSERT_EQ(slots.size(), c.slots.size()) << c.name;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].from, bounds[i]) << c.name;
      EXPECT_EQ(slots[i].to, bounds[i + 1]) << c.name;
      EXPECT_EQ(slots[i].checks, c.slots[i].first) << c.name << ", slot " << i;
      EXPECT_EQ(slots[i].worst, c.slots[i].second) << c.name << ", slot " << i;
      EXPECT_EQ(Counts(slots[i]), c.statuses[i]) << c.name << ", slot " << i;
    }
  }
}

// The middle slot is 23 hours long. The second record lies right on its end and so belongs to the
// third slot; with days of a fixed 24 hours both records would fall into the middle one and make
// its worst outcome Failed.
TEST(HistoryViewTest, UnevenBoundsAsAtAChangeOfDaylightSavingTime) {
  const int64_t bounds[] = {0, kDay, 2 * kDay - kHour, 3 * kDay - kHour};
  const std::vector<HistorySlot> slots = BucketRecords(
      std::vector{At(2 * kDay - kHour - 1, "CHANGED"), At(2 * kDay - kHour, "SERVER DOWN")}, bounds);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[1].worst, CheckOutcome::Changed);
  EXPECT_EQ(slots[2].worst, CheckOutcome::Failed);
}

struct ShareCase {
  const char* name;
  std::vector<HistoryRecord> records;
  // Over 24 hours, 7 days and 30 days: good, checked.
  std::vector<std::pair<int, int>> shares;
};

// A span leaves out its start and takes in its end, the reverse of a slot. In the third case, 24
// hours hold only the records at kNow and kNow - kDay + 1, one of them good: {1, 2}. Over 30 days
// five records count, and "OK" and "WAS DOWN" are the good ones: {2, 5}.
TEST(HistoryViewTest, ShareOfGoodChecksCountsOnlyChecksWithAResultInsideTheSpan) {
  const ShareCase cases[] = {
      {"no checks", {}, {{0, 0}, {0, 0}, {0, 0}}},
      {"only checks without a status", {At(kNow - 1, ""), At(kNow - 2 * kDay, "")}, {{0, 0}, {0, 0}, {0, 0}}},
      {"spans end at now and leave out their start",
       {At(kNow + 1, "SERVER DOWN"), At(kNow, "OK 00:00:00"), At(kNow - kDay + 1, "No Connection"),
        At(kNow - kDay, "SERVER DOWN"), At(kNow - 7 * kDay, "SERVER DOWN"),
        At(kNow - 30 * kDay + 1, "WAS DOWN"), At(kNow - 30 * kDay, "No Connection")},
       {{1, 2}, {1, 3}, {2, 5}}},
      {"a kept change counts by its fetch",
       {At(kNow - 3, "CHANGED", 200), At(kNow - 2, "CHANGED", 0), At(kNow - 1, "CHANGED", 500)},
       {{1, 3}, {1, 3}, {1, 3}}},
  };
  for (const ShareCase& c : cases) {
    const int64_t spans[] = {kDay, 7 * kDay, 30 * kDay};
    for (std::size_t i = 0; i < 3; ++i) {
      const GoodShare share = ShareOfGoodChecks(c.records, kNow, spans[i]);
      EXPECT_EQ(share.good, c.shares[i].first) << c.name << ", span " << i;
      EXPECT_EQ(share.checked, c.shares[i].second) << c.name << ", span " << i;
      // Without checks there is no percentage at all; 0 would read as if every check had failed.
      EXPECT_EQ(share.Percent().has_value(), share.checked > 0) << c.name;
    }
  }
  GoodShare twoOfThree{2, 3};
  EXPECT_DOUBLE_EQ(*twoOfThree.Percent(), 200.0 / 3);
}

// Failed fetches and checks without a status count here too. The mean is given in whole
// milliseconds: (100 + 2001 + 300) / 3 = 800.33 gives 800.
TEST(HistoryViewTest, FetchTimesPerSlotGiveMeanAndLongest) {
  const std::vector<HistoryRecord> records = {At(kNow - 2 * kHour + 1, "OK 00:00:00", 200, 100),
                                              At(kNow - 2 * kHour + 2, "No Connection", 0, 2001),
                                              At(kNow - 2 * kHour + 3, "", 200, 300)};
  const std::vector<FetchTimeSlot> slots = FetchTimes(records, EvenBounds(kNow, kHour, 2));
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].checks, 3);
  EXPECT_EQ(slots[0].MeanMs(), 800);
  EXPECT_EQ(slots[0].maxMs, 2001);
  EXPECT_EQ(slots[1].checks, 0);
  EXPECT_FALSE(slots[1].MeanMs());
}

}  // namespace
}  // namespace rs
