/*
 * Builds ChangesWindow from pairs of kept page texts and checks its header, list rows and buttons.
 * With both texts present the diff arrives after construction, so a test waits for it before
 * reading the rows; with a text missing the window is complete at once. The rows are flattened to
 * strings, which lets one comparison cover text, order and colour together.
 */
#include "ui/changes_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <cstdlib>
#include <string>
#include <vector>

namespace rs {
namespace {

// QApplication keeps references to argc and argv for as long as it lives, so they stand at
// namespace scope and not inside the setup function.
int argc = 1;
char arg0[] = "changes_window_test";
char* argv[] = {arg0, nullptr};

class ChangesWindowTest : public ::testing::Test {
 protected:
  // The header shows local times, so the zone is fixed before any window formats one:
  // 1'700'000'000 is 22:13:20 on 2023-11-14 only in UTC.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // A process may hold one application object, hence the check; it is left alive for whatever
    // runs after this suite.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // Waits for the worker's diff to be in the list (a minute at most: a
  // diff of many lines in a sanitizer's build on a busy machine is slow).
  static void WaitCompared(ChangesWindow& window) {
    QSignalSpy compared(&window, &ChangesWindow::compared);
    // Compared() is asked first because a diff already finished would send no further signal and
    // wait() would run out its minute. A failed ASSERT leaves only this helper, so a caller that
    // must stop wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(window.Compared() || compared.wait(60'000));
  }

  // Each line as "text|kind", kind being removed, added, fold or same.
  static std::vector<std::string> Rows(const ChangesWindow& window) {
    std::vector<std::string> rows;
    for (int i = 0; i < window.lines()->count(); ++i) {
      const QListWidgetItem* item = window.lines()->item(i);
      const QColor background = item->background().color();
      // A fold is known by its item data and the other kinds by background, so "same" also covers
      // notices such as the "Comparing" row.
      const std::string kind = item->data(Qt::UserRole).toString() == QLatin1String("fold") ? "fold"
                               : background == ChangesWindow::RemovedColour()               ? "removed"
                               : background == ChangesWindow::AddedColour()                 ? "added"
                                                                                            : "same";
      rows.push_back(item->text().toStdString() + "|" + kind);
    }
    return rows;
  }
};

TEST_F(ChangesWindowTest, SmallChangeShowsBothReadsAndTheFoldedDiff) {
  std::string before;
  for (int i = 1; i <= 12; ++i) before += "line " + std::to_string(i) + "\n";
  std::string after = before;
  after.replace(after.find("line 8\n"), 7, "line eight\n");
  const KeptPages pages{"http://127.0.0.1/shop",
                        {before, 1'700'000'000, {1, 1, 1, 1}},
                        KeptText{after, 1'700'000'600, {2, 2, 2, 2}}};
  std::vector<std::string> opened;
  ChangesWindow window("http://127.0.0.1/shop", pages, [&](const std::string& a) { opened.push_back(a); });

  EXPECT_EQ(window.windowTitle().toStdString(), "Changes \u2013 http://127.0.0.1/shop");
  EXPECT_EQ(window.header()->text().toStdString(),
            "http://127.0.0.1/shop\nEarlier read: 2023-11-14 22:13:20    Later read: 2023-11-14 22:23:20");
  WaitCompared(window);
  EXPECT_EQ(Rows(window), (std::vector<std::string>{
                              "\u22EF 4 unchanged lines \u22EF|fold",
                              "  line 5|same",
                              "  line 6|same",
                              "  line 7|same",
                              "- line 8|removed",
                              "+ line eight|added",
                              "  line 9|same",
                              "  line 10|same",
                              "  line 11|same",
                              "\u22EF 1 unchanged line \u22EF|fold",
                          }));

  // The button is found by its object name, and click() runs the handler before it returns, so the
  // address can be checked on the next line.
  window.findChild<QPushButton*>("openInBrowserButton")->click();
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1/shop"}));
  // Shown first, since a window never shown would pass the visibility check even if the button did
  // nothing.
  window.show();
  window.findChild<QPushButton*>("closeButton")->click();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ChangesWindowTest, ChangedSiteWithoutKeptTextsSaysSo) {
  const KeptPages baseOnly{"http://127.0.0.1/shop", {"text", 1'700'000'000, {1, 1, 1, 1}}, std::nullopt};
  for (const std::optional<KeptPages>& pages :
       {std::optional<KeptPages>(), std::optional<KeptPages>(baseOnly)}) {
    ChangesWindow window("http://127.0.0.1/shop", pages, {});
    // No events are processed after the constructor, so the notice must already be in place when
    // it returns.
    EXPECT_TRUE(window.Compared());
    EXPECT_EQ(window.header()->text().toStdString(), "http://127.0.0.1/shop");
    ASSERT_EQ(window.lines()->count(), 1);
    EXPECT_EQ(window.lines()->item(0)->text().toStdString(),
              "No texts are kept for this change: the page changed before this version kept page texts, or "
              "the cache was cleared.");
  }
}

TEST_F(ChangesWindowTest, AChangeOfTheMarkupAloneSaysSo) {
  // The texts are equal while the numbers beside them differ, which is what a change outside the
  // text looks like.
  const KeptPages pages{"http://127.0.0.1/shop",
                        {"same text", 1'700'000'000, {1, 1, 1, 1}},
                        KeptText{"same text", 1'700'000'600, {2, 2, 2, 2}}};
  ChangesWindow window("http://127.0.0.1/shop", pages, {});
  WaitCompared(window);
  EXPECT_EQ(Rows(window),
            (std::vector<std::string>{"The page changed only in its markup; its text is the same|same"}));
}

// Two large texts that differ everywhere: the window is there with
// "Comparing…" before any of the work is done, takes the lines in batches
// between other events, and a window closed before the end gets no more.
TEST_F(ChangesWindowTest, LargeDiffsAreComparedOffTheUiThreadAndFilledIn) {
  // No line is common to both texts, so nothing folds: 20'000 removals followed by 20'000
  // additions make the 40'000 rows.
  std::string before;
  std::string after;
  for (int i = 0; i < 20'000; ++i) {
    before += "old line " + std::to_string(i) + "\n";
    after += "new line " + std::to_string(i) + "\n";
  }
  const KeptPages pages{"http://127.0.0.1/big",
                        {before, 1'700'000'000, {1, 1, 1, 1}},
                        KeptText{after, 1'700'000'600, {2, 2, 2, 2}}};
  {
    ChangesWindow window("http://127.0.0.1/big", pages, {});
    EXPECT_FALSE(window.Compared());
    EXPECT_EQ(Rows(window), (std::vector<std::string>{"Comparing\u2026|same"}));
    ASSERT_NO_FATAL_FAILURE(WaitCompared(window));
    ASSERT_EQ(window.lines()->count(), 40'000);
    EXPECT_EQ(window.lines()->item(0)->text().toStdString(), "- old line 0");
    EXPECT_EQ(window.lines()->item(39'999)->text().toStdString(), "+ new line 19999");
  }
  // Closed at once: its worker's rows, when they come, find no window.
  QPointer<ChangesWindow> closed = new ChangesWindow("http://127.0.0.1/big", pages, {});
  // With this attribute close() only schedules the deletion. No event loop is running here, so the
  // deferred delete is delivered by hand below, and QPointer then turns null.
  closed->setAttribute(Qt::WA_DeleteOnClose);
  closed->show();
  closed->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(closed);
  // Work left in the pool ends first and the events it posted are delivered next, so a row sent to
  // the deleted window would show up in this test and not in a later one.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace rs
