/*
 * Drives the history window against an in-memory record source and a settable clock, so that
 * colours, percentages and slot edges can be worked out from one fixed moment. A test fills the
 * source, builds the window, then reads back pixels, tooltips, label texts or chart slots. The
 * source also logs the start time of each read, which tells a full 30-day read from one that
 * fetches only newer records. Later refreshes run from the event loop, so the tests change clock
 * and records first and only then wait.
 */
#include "ui/history_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_clock.h"

namespace rs {
namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
// Tue 14 Nov 2023 22:13:20 UTC.
constexpr int64_t kNow = 1'700'000'000;
// 22:13:20 less 13 min 20 s is 22:00:00, where the last hour slot starts; kToday takes off 22
// hours more and is midnight. Both match the window's local slots only while local time is UTC.
constexpr int64_t kThisHour = kNow - 13 * 60 - 20;
constexpr int64_t kToday = kNow - 22 * kHour - 13 * 60 - 20;
const std::string kSite = "http://127.0.0.1/shop";

class FakeHistory final : public HistorySource {
 public:
  std::vector<HistoryRecord> Read(const std::string& address, int64_t since) override {
    // Logged even when no record matches, so a test can count refreshes that bring nothing.
    reads.push_back(since);
    std::vector<HistoryRecord> found;
    for (const HistoryRecord& record : records) {
      // The start is inclusive: a caller that reads from its newest record on gets that record
      // again.
      if (record.address == address && record.at >= since) found.push_back(record);
    }
    // Oldest first, as the log keeps them.
    std::stable_sort(found.begin(), found.end(),
                     [](const HistoryRecord& a, const HistoryRecord& b) { return a.at < b.at; });
    return found;
  }

  void Add(int64_t at, std::string status, int http = 200, int ms = 120) {
    records.push_back(HistoryRecord{kSite, at, std::move(status), http, ms, {}});
  }

  std::vector<HistoryRecord> records;
  std::vector<int64_t> reads;
};

class HistoryWindowTest : public ::testing::Test {
 protected:
  // The slots are local hours and days, so the zone is fixed before the first window is built;
  // otherwise the expected slots would shift with the machine's zone.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // A record set over both strips; the records of another site and those
  // before the 30 days are never shown.
  void SeedRecords() {
    m_history.Add(kThisHour + 10, "OK 22:00:10");
    m_history.Add(kThisHour - kHour + 5, "OK 21:00:05");
    m_history.Add(kThisHour - kHour + 6, "CHANGED");
    m_history.Add(kThisHour - 2 * kHour + 5, "OK 20:00:05");
    m_history.Add(kThisHour - 2 * kHour + 9, "No Connection", 0, 2100);
    m_history.Add(kThisHour - 3 * kHour + 1, "");
    m_history.Add(kThisHour - 5 * kHour + 1, "WAS DOWN");
    // The status paints the day amber, while http 0 keeps the check out of the good ones: colour
    // and share are decided separately.
    m_history.Add(kToday - kDay + 60, "CHANGED", 0);
    m_history.Add(kToday - 2 * kDay + 60, "OK 00:01:00");
    m_history.Add(kToday - 29 * kDay + 60, "SERVER DOWN", 0);
    // 23:00 on 15 Oct lies within the 30 times 24 hours, which begin at 22:13:20 that day, but
    // before the first day slot, 16 Oct. It lowers the 30-day share without showing in the strip.
    m_history.Add(kToday - 29 * kDay - kHour, "SERVER DOWN", 0);
    m_history.Add(kNow - 30 * kDay, "SERVER DOWN", 0);
    m_history.records.push_back(HistoryRecord{"http://127.0.0.1/other", kNow - 30, "SERVER DOWN", 0, 0, {}});
  }

  // Each slot's centre as painted: G, A, R for the three outcome colours, -
  // for grey, ? for anything else.
  static std::string Painted(OutcomeStrip& strip) {
    // Slot rectangles are in widget coordinates and are used on the image as they are, which needs
    // a grab of one image pixel per widget unit.
    const QImage image = strip.grab().toImage();
    std::string letters;
    for (int i = 0; i < static_cast<int>(strip.shownSlots().size()); ++i) {
      const QColor colour = image.pixelColor(strip.SlotRect(i).center());
      letters += colour == OutcomeStrip::Colour(CheckOutcome::Good)      ? 'G'
                 : colour == OutcomeStrip::Colour(CheckOutcome::Changed) ? 'A'
                 : colour == OutcomeStrip::Colour(CheckOutcome::Failed)  ? 'R'
                 : colour == OutcomeStrip::Colour(CheckOutcome::None)    ? '-'
                                                                         : '?';
    }
    return letters;
  }

  test::TestClock m_clock{kNow};
  FakeHistory m_history;
};

// The shares follow from the seeded records: 5 good of 6 counted in 24 hours (83.3 %), 6 of 8 in 7
// days (75.0 %) and 6 of 10 in 30 days (60.0 %). WAS DOWN with http 200 is among the good ones.
TEST_F(HistoryWindowTest, StripsPaintEachSlotInTheColourOfItsWorstOutcome) {
  SeedRecords();
  HistoryWindow window(&m_history, m_clock, kSite);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle().toStdString(), "History");
  EXPECT_FALSE(window.notice()->isVisible());
  // Local hours, the last one holding now; an hour with only a check that
  // ended without a status is grey.
  EXPECT_EQ(Painted(*window.hoursStrip()), std::string(18, '-') + "G--RAG");
  // Local days, today last.
  EXPECT_EQ(Painted(*window.daysStrip()), "R" + std::string(26, '-') + "GAR");
  ASSERT_EQ(window.daysStrip()->shownSlots().size(), 30u);
  EXPECT_EQ(window.daysStrip()->shownSlots().front().from, kToday - 29 * kDay);
  ASSERT_FALSE(m_history.reads.empty());
  // The read starts one second after the 30-day mark, which leaves out the record seeded at
  // exactly kNow - 30 * kDay.
  EXPECT_EQ(m_history.reads.back(), kNow - 30 * kDay + 1);

  // A kept change whose fetch failed is not a good check; neither is a
  // check without a status counted at all.
  EXPECT_EQ(window.shares()->text().toStdString(),
            "Good checks: 24 hours 83.3 %, 7 days 75.0 %, 30 days 60.0 %");
}

TEST_F(HistoryWindowTest, HoveringASlotNamesItsTimeAndWhatItsChecksFound) {
  SeedRecords();
  HistoryWindow window(&m_history, m_clock, kSite);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Sending the help event directly avoids waiting for the mouse to rest. The tooltip is shared by
  // the whole application, so the text returned is whatever tip is showing after the event.
  const auto hover = [](OutcomeStrip& strip, QPoint at) {
    QHelpEvent help(QEvent::ToolTip, at, strip.mapToGlobal(at));
    QApplication::sendEvent(&strip, &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string("(none)");
  };
  OutcomeStrip& hours = *window.hoursStrip();
  // Slot 23 starts at 22:00, so slot 21 starts at 20:00. The time in a status such as "OK
  // 20:00:05" is dropped when checks are grouped.
  EXPECT_EQ(hover(hours, hours.SlotRect(21).center()),
            "Tue 14 Nov 20:00\u201321:00: failed \u2014 2 checks: 1 OK, 1 No Connection");
  EXPECT_EQ(hover(hours, hours.SlotRect(20).center()),
            "Tue 14 Nov 19:00\u201320:00: no result \u2014 1 check: 1 no result");
  EXPECT_EQ(hover(hours, hours.SlotRect(0).center()), "Mon 13 Nov 23:00\u201300:00: no check");
  OutcomeStrip& days = *window.daysStrip();
  EXPECT_EQ(hover(days, days.SlotRect(29).center()),
            "Tue 14 Nov: failed \u2014 7 checks: 1 WAS DOWN, 3 OK, 1 CHANGED, 1 No Connection, 1 no result");
  const QRect last = days.SlotRect(29);
  // The result is ignored because the tip of the slot hovered just before may take a moment to go;
  // the wait below decides.
  hover(days, QPoint(last.left() - 1, last.center().y()));
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
      << "the gap between two slots names none";
}

TEST_F(HistoryWindowTest, ReadsAgainWhileOpenAndChartsTheChosenSpan) {
  HistoryWindow window(&m_history, m_clock, kSite, nullptr, 10);
  window.show();
  EXPECT_EQ(window.shares()->text().toStdString(),
            "Good checks: 24 hours no checks, 7 days no checks, 30 days no checks");
  EXPECT_EQ(window.chart()->shownSlots().size(), 96u);

  // The clock counts milliseconds: 600 s on, it is 22:23:20. No events run until the wait, so one
  // refresh can take all three records.
  m_clock.Advance(600'000);
  m_history.Add(kNow + 590, "No Connection", 0, 3000);
  m_history.Add(kNow + 600, "OK 22:23:20", 200, 400);
  m_history.Add(kNow - 3 * kDay, "OK 22:13:20", 200, 800);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.shares()->text().startsWith("Good checks: 24 hours 50.0 %"); }));
  EXPECT_EQ(Painted(*window.hoursStrip()), std::string(23, '-') + "R");
  const FetchTimeSlot lastQuarter = window.chart()->shownSlots().back();
  EXPECT_EQ(lastQuarter.checks, 2);
  EXPECT_EQ(lastQuarter.maxMs, 3000);

  window.chartSpan()->setCurrentIndex(1);
  const std::vector<FetchTimeSlot>& week = window.chart()->shownSlots();
  ASSERT_EQ(week.size(), 168u);
  int checks = 0;
  for (const FetchTimeSlot& slot : week) checks += slot.checks;
  EXPECT_EQ(checks, 3);
  // The end is one past the present second, kNow + 600, so a check made right now still falls into
  // the last slot.
  EXPECT_EQ(week.back().to, kNow + 601);
}

TEST_F(HistoryWindowTest, BetweenFullReadsOnlyTheNewRecordsAreRead) {
  m_history.Add(kNow - 100, "OK 22:11:40");
  m_history.Add(kNow - 10, "OK 22:13:10");
  HistoryWindow window(&m_history, m_clock, kSite, nullptr, 10);
  window.show();
  // No events have run yet, so this first read happens while the window is being built or shown.
  ASSERT_EQ(m_history.reads.size(), 1u);
  EXPECT_EQ(m_history.reads.back(), kNow - 30 * kDay + 1);

  // Another record of the newest second and a later one: each is taken
  // once, and the reads start at the newest record held.
  m_history.Add(kNow - 10, "No Connection", 0);
  // Three good of four make 75.0 %. Counting the record already held at kNow - 10 twice would give
  // 4 of 5, 80.0 %; skipping that second would lose the failed check and give 100.0 %.
  m_history.Add(kNow, "OK 22:13:20");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.shares()->text().startsWith("Good checks: 24 hours 75.0 %"); }));
  EXPECT_EQ(m_history.reads.back(), kNow - 10);
  int checks = 0;
  for (const FetchTimeSlot& slot : window.chart()->shownSlots()) checks += slot.checks;
  EXPECT_EQ(checks, 4);

  // A minute on, every record is read again.
  m_clock.Advance(HistoryWindow::kFullReadSeconds * 1000);
  // Taken after the clock moved and before events run, so the next read logged is the one that the
  // elapsed minute turns into a full read.
  const std::size_t before = m_history.reads.size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_history.reads.size() > before; }));
  EXPECT_EQ(m_history.reads.back(), kNow + HistoryWindow::kFullReadSeconds - 30 * kDay + 1);
}

// After the clock was set back an hour, the records taken before it lie
// ahead of it; the checks from then on still show at the next refresh, not
// only at the next full read.
TEST_F(HistoryWindowTest, ChecksAfterTheClockWentBackShowAtOnce) {
  m_history.Add(kNow - 10, "OK 22:13:10");
  HistoryWindow window(&m_history, m_clock, kSite, nullptr, 10);
  window.show();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.shares()->text().startsWith("Good checks: 24 hours 100.0 %"); }));

  m_clock.Advance(-kHour * 1000);
  const std::size_t before = m_history.reads.size();
  // Lets the window refresh once at the earlier time before new checks arrive, so the loop tests
  // reads that follow the step back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_history.reads.size() > before; }));
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("check " + std::to_string(i));
    // The loop moves the clock three seconds in all, too little to bring on a full read by elapsed
    // time.
    m_clock.Advance(1000);
    m_history.Add(kNow - kHour + i, "No Connection", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.chart()->shownSlots().back().checks == i; }));
  }
  // The old good check is now in the future and must not count: 0 of 3, where including it would
  // give 1 of 4, 25.0 %.
  EXPECT_TRUE(window.shares()->text().startsWith("Good checks: 24 hours 0.0 %"));
}

TEST_F(HistoryWindowTest, WithoutASourceItSaysNoHistoryIsKept) {
  QWidget parent;
  HistoryWindow* window = ShowHistoryWindow(nullptr, m_clock, kSite, &parent);
  // The parent is never shown, so this holds only because the history window is a top-level window
  // of its own.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->notice()->isVisible());
  EXPECT_EQ(window->notice()->text().toStdString(), "No history is kept.");
  EXPECT_FALSE(window->hoursStrip()->isVisible());
  EXPECT_EQ(ShowHistoryWindow(nullptr, m_clock, kSite, &parent), window) << "one window per site";
  EXPECT_NE(ShowHistoryWindow(nullptr, m_clock, "http://127.0.0.1/other", &parent), window);
}

}  // namespace
}  // namespace rs
