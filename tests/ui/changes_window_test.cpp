#include "ui/changes_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <vector>

namespace rs {
namespace {

int argc = 1;
char arg0[] = "changes_window_test";
char* argv[] = {arg0, nullptr};

class ChangesWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // Each line as "text|kind", kind being removed, added, fold or same.
  static std::vector<std::string> Rows(const ChangesWindow& window) {
    std::vector<std::string> rows;
    for (int i = 0; i < window.lines()->count(); ++i) {
      const QListWidgetItem* item = window.lines()->item(i);
      const QColor background = item->background().color();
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

  EXPECT_EQ(window.windowTitle().toStdString(), "Changes");
  EXPECT_EQ(window.header()->text().toStdString(),
            "http://127.0.0.1/shop\nEarlier read: 2023-11-14 22:13:20    Later read: 2023-11-14 22:23:20");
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

  window.findChild<QPushButton*>("openInBrowserButton")->click();
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1/shop"}));
  window.show();
  window.findChild<QPushButton*>("closeButton")->click();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ChangesWindowTest, ChangedSiteWithoutKeptTextsSaysSo) {
  const KeptPages baseOnly{"http://127.0.0.1/shop", {"text", 1'700'000'000, {1, 1, 1, 1}}, std::nullopt};
  for (const std::optional<KeptPages>& pages :
       {std::optional<KeptPages>(), std::optional<KeptPages>(baseOnly)}) {
    ChangesWindow window("http://127.0.0.1/shop", pages, {});
    EXPECT_EQ(window.header()->text().toStdString(), "http://127.0.0.1/shop");
    ASSERT_EQ(window.lines()->count(), 1);
    EXPECT_EQ(window.lines()->item(0)->text().toStdString(),
              "No texts are kept for this change: the page changed before this version kept page texts, or "
              "the cache was cleared.");
  }
}

}  // namespace
}  // namespace rs
