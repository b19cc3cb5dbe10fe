#include <gtest/gtest.h>

#include <QAccessible>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/shell_open.h"
#include "qt_test_app.h"
#include "recording_boxes.h"
#include "settings/site_commands.h"
#include "ui/site_list_ctrl.h"
#include "ui/site_list_model.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

template <typename F>
auto OnOtherThread(F work) {
  return std::async(std::launch::async, std::move(work));
}

template <typename T>
bool Ready(const std::future<T>& future, std::chrono::milliseconds within = 0ms) {
  return future.wait_for(within) == std::future_status::ready;
}

// Runs the UI thread's event loop until the future is ready, at most 10 s.
template <typename T>
bool ServeUntilReady(const std::future<T>& future) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!Ready(future, 1ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Selects the row as a click would add it to the selection.
void Select(CSiteListCtrl& list, int row) {
  list.selectionModel()->select(list.model()->index(row, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

class SiteListTest : public testing::Test {
 protected:
  void SetUp() override {
    list = std::make_unique<CSiteListCtrl>();
    list->SetUp();
  }

  std::unique_ptr<CSiteListCtrl> list;
};

TEST_F(SiteListTest, SetUpGivesTheColumnsInDisplayOrder) {
  const QHeaderView* head = list->header();
  ASSERT_EQ(list->model()->columnCount(), 3);
  EXPECT_EQ(list->model()->headerData(kColumnAddress, Qt::Horizontal).toString(), "Web Address");
  EXPECT_EQ(list->model()->headerData(kColumnNumber, Qt::Horizontal).toString(), "#");
  EXPECT_EQ(list->model()->headerData(kColumnStatus, Qt::Horizontal).toString(), "Status");
  // Shown as "#", "Web Address", "Status" while the logical numbers stay.
  EXPECT_EQ(head->logicalIndex(0), kColumnNumber);
  EXPECT_EQ(head->logicalIndex(1), kColumnAddress);
  EXPECT_EQ(head->logicalIndex(2), kColumnStatus);
  EXPECT_EQ(head->sectionSize(kColumnAddress), 470);
  EXPECT_EQ(head->sectionSize(kColumnNumber), 1);
  EXPECT_EQ(head->sectionSize(kColumnStatus), 140);
  EXPECT_FALSE(head->stretchLastSection());
  EXPECT_TRUE(head->sectionsMovable());
  for (int column = 0; column < 3; ++column)
    EXPECT_TRUE(
        list->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() &
        Qt::AlignLeft)
        << column;
  EXPECT_FALSE(list->isSortingEnabled());
}

TEST_F(SiteListTest, SetUpGivesColoursFontAndSelection) {
  EXPECT_EQ(list->palette().color(QPalette::Base), QColor(230, 230, 230));
  EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
  EXPECT_EQ(list->font().family(), "Tahoma");
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(SiteListTest, TableOperationsOnTheUiThread) {
  EXPECT_EQ(list->sites().AppendRow("http://a.test/", "CHANGED", {1, 2, 3, 4}), 0);
  EXPECT_EQ(list->sites().AppendRow("http://b.test/", "", {}), 1);
  EXPECT_EQ(list->sites().RowCount(), 2);

  const SiteRow a = list->sites().ReadRow(0);
  EXPECT_EQ(a.address, "http://a.test/");
  EXPECT_EQ(a.status, "CHANGED");
  ASSERT_TRUE(a.Exists());
  EXPECT_EQ(a.fingerprint->Get(), (SiteFingerprint{1, 2, 3, 4}));
  EXPECT_NE(list->sites().ReadRow(1).fingerprint, a.fingerprint);
  EXPECT_FALSE(list->sites().ReadRow(2).Exists());
  EXPECT_FALSE(list->sites().ReadRow(-1).Exists());

  EXPECT_FALSE(list->sites().SetStatus(1, "http://a.test/", "SERVER DOWN"));
  EXPECT_EQ(QString::fromStdString(list->sites().CellText(1, kColumnStatus)), "");
  EXPECT_TRUE(list->sites().SetStatus(1, "http://b.test/", "SERVER DOWN"));
  EXPECT_EQ(QString::fromStdString(list->sites().CellText(1, kColumnStatus)), "SERVER DOWN");
  EXPECT_FALSE(list->sites().SetStatus(2, "http://b.test/", "x"));

  EXPECT_EQ(list->sites().CellText(0, kColumnNumber), "");
  EXPECT_TRUE(list->sites().SetCellText(0, kColumnNumber, "7"));
  EXPECT_EQ(QString::fromStdString(list->sites().CellText(0, kColumnNumber)), "7");
  EXPECT_EQ(list->sites().CellText(0, 3), "");
  EXPECT_FALSE(list->sites().SetCellText(0, 3, "x"));
  EXPECT_FALSE(list->sites().SetCellText(2, kColumnAddress, "x"));

  EXPECT_FALSE(list->sites().DeleteRow(2));
  EXPECT_TRUE(list->sites().DeleteRow(0));
  EXPECT_EQ(list->sites().ReadRow(0).address, "http://b.test/");
}

TEST_F(SiteListTest, TheStatusCellsTooltipSaysWhyTheLastCheckEndedAsItDid) {
  list->sites().AppendRow("http://a.test/", "", {});
  list->sites().AppendRow("ftp://b.test/", "", {});
  QAbstractItemModel& model = *list->model();
  const auto tip = [&](int row, int column) { return model.data(model.index(row, column), Qt::ToolTipRole); };
  EXPECT_FALSE(list->sites().SetDetail(1, "http://a.test/", "not this row's"));
  ASSERT_TRUE(list->sites().SetStatus(1, "ftp://b.test/", "Page Not Found"));
  ASSERT_TRUE(list->sites().SetDetail(1, "ftp://b.test/", "only http and https addresses can be checked"));
  EXPECT_EQ(tip(1, kColumnStatus).toString(), "only http and https addresses can be checked");
  EXPECT_FALSE(tip(1, kColumnAddress).isValid());
  EXPECT_FALSE(tip(0, kColumnStatus).isValid());
  // The detail is the view's only: the store never sees it.
  EXPECT_EQ(list->sites().ReadAll()[1], (SiteListRow{"ftp://b.test/", "Page Not Found", {}}));
  // Clear Status takes it away with the status.
  EXPECT_EQ(list->sites().ClearStatuses(), 1);
  EXPECT_FALSE(tip(1, kColumnStatus).isValid());
}

TEST_F(SiteListTest, FingerprintHeldAcrossRowDeletion) {
  list->sites().AppendRow("http://a.test/", "", {1, 2, 3, 4});
  const FingerprintRef held = list->sites().ReadRow(0).fingerprint;
  ASSERT_TRUE(list->sites().DeleteRow(0));
  // The check's last write lands in the record it holds and nowhere else.
  held->Set({5, 6, 7, 8});
  EXPECT_EQ(held->Get(), (SiteFingerprint{5, 6, 7, 8}));
  EXPECT_EQ(list->sites().RowCount(), 0);
}

TEST_F(SiteListTest, SelectedRowsAscending) {
  for (const char* address : {"r0", "r1", "r2", "r3"}) list->sites().AppendRow(address, "", {});
  for (int row : {3, 0, 2}) Select(*list, row);
  EXPECT_EQ(list->SelectedRows(), (std::vector<int>{0, 2, 3}));
}

// The check cycle's side, on a second thread.

// The engine's operations are carried out on its own thread at once: they
// never wait for the UI thread, which here serves nothing while they run.
TEST_F(SiteListTest, EngineOperationsNeverWaitForTheUiThread) {
  list->sites().AppendRow("http://a.test/", "WAS DOWN", {1, 2, 3, 4});
  list->sites().AppendRow("http://b.test/", "", {});
  list->sites().AppendRow("http://a.test/", "CHANGED", {});
  auto engine = OnOtherThread([&] {
    const int count = list->sites().RowCount();
    const SiteRow row = list->sites().ReadRow(0);
    const bool wrote = list->sites().SetStatus(1, "http://b.test/", "OK 01:02:03");
    const int rewritten = list->sites().RewriteStatuses(
        "http://a.test/", [](const std::string& status) -> std::optional<std::string> {
          if (status == "CHANGED") return std::nullopt;
          return std::string("SERVER DOWN");
        });
    return std::tuple(count, row.address, wrote, rewritten);
  });
  ASSERT_TRUE(Ready(engine, 10s)) << "an operation waited for the UI thread";
  EXPECT_EQ(engine.get(), std::tuple(3, std::string("http://a.test/"), true, 1));
  EXPECT_EQ(list->siteModel().index(0, kColumnStatus).data().toString(), "SERVER DOWN");
  EXPECT_EQ(list->siteModel().index(1, kColumnStatus).data().toString(), "OK 01:02:03");
}

// Statuses written on another thread reach the view on the UI thread, and a
// pass writing many of them costs the view one change notice per frame, not
// one per status: a pass that ends before the UI thread's next frame costs
// it one notice.
TEST_F(SiteListTest, StatusesFromAnotherThreadReachTheViewOncePerFrame) {
  constexpr int kRows = 10'000;
  std::vector<SiteListRow> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back({"http://site" + std::to_string(i) + ".test/", "", {}});
  list->sites().Load(rows);
  ASSERT_EQ(list->model()->rowCount(), kRows);
  std::vector<QThread*> notified;
  int lastRowShown = -1;
  QObject::connect(list->model(), &QAbstractItemModel::dataChanged, list.get(),
                   [&](const QModelIndex&, const QModelIndex& bottomRight) {
                     notified.push_back(QThread::currentThread());
                     lastRowShown = std::max(lastRowShown, bottomRight.row());
                   });

  auto engine = OnOtherThread([&] {
    for (int i = 0; i < kRows; ++i)
      list->sites().SetStatus(i, "http://site" + std::to_string(i) + ".test/", "OK 01:02:03");
  });
  // The UI thread takes no event until the pass is over.
  engine.wait();
  EXPECT_TRUE(QTest::qWaitFor([&] { return lastRowShown == kRows - 1; }, 5'000));
  EXPECT_EQ(list->siteModel().index(kRows - 1, kColumnStatus).data().toString(), "OK 01:02:03");
  ASSERT_FALSE(notified.empty());
  EXPECT_EQ(notified.size(), 1u);
  for (QThread* thread : notified) EXPECT_EQ(thread, QThread::currentThread());
}

// Rows inserted and removed elsewhere reach the view in their order, on the
// UI thread.
TEST_F(SiteListTest, RowsChangedOnAnotherThreadReachTheViewInOrder) {
  list->sites().AppendRow("http://a.test/", "", {});
  auto other = OnOtherThread([&] {
    list->sites().AppendRow("http://b.test/", "", {});
    list->sites().AppendRow("http://c.test/", "", {});
    list->sites().DeleteRow(0);
  });
  ASSERT_TRUE(Ready(other, 10s));
  EXPECT_EQ(list->model()->rowCount(), 1) << "the view learns of them on its own thread";
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 2; }, 5'000));
  EXPECT_EQ(list->model()->index(0, kColumnAddress).data().toString(), "http://b.test/");
  EXPECT_EQ(list->model()->index(1, kColumnAddress).data().toString(), "http://c.test/");
}

// The rows of an address come from the list's index, kept current on every
// append, edit and delete. Each case builds rows (status "s<i>" for row i),
// acts on the list, then runs one status change for `address`: the statuses
// its rule met, in the order met, say which rows were found.
struct IndexCase {
  const char* name;
  std::vector<std::string> rows;
  std::function<void(CSiteListCtrl&)> act;
  std::string address;
  std::vector<std::string> met;
};

void PrintTo(const IndexCase& c, std::ostream* out) {
  *out << c.name;
}

const auto kNoAct = [](CSiteListCtrl&) {};

const IndexCase kIndexCases[] = {
    {"PlainRowIsFound", {"a", "b"}, kNoAct, "b", {"s1"}},
    {"UnknownAddressFindsNothing", {"a", "b"}, kNoAct, "c", {}},
    {"AfterAnEditTheOldAddressRewritesNothing",
     {"a", "b"},
     [](CSiteListCtrl& list) { list.sites().SetCellText(0, kColumnAddress, "c"); },
     "a",
     {}},
    {"AfterAnEditTheNewAddressRewritesTheRow",
     {"a", "b"},
     [](CSiteListCtrl& list) { list.sites().SetCellText(0, kColumnAddress, "c"); },
     "c",
     {"s0"}},
    {"EditOfTheCommandsToo",
     {"a", "b"},
     [](CSiteListCtrl& list) { OnSiteLabelEdited(list.sites(), 1, "c"); },
     "c",
     {""}},
    {"DuplicatesAllInTableOrder", {"a", "b", "a", "c", "a"}, kNoAct, "a", {"s0", "s2", "s4"}},
    {"DuplicateMadeByAnEditStillInTableOrder",
     {"b", "a", "c"},
     [](CSiteListCtrl& list) {
       list.sites().SetCellText(2, kColumnAddress, "a");
       list.sites().SetCellText(0, kColumnAddress, "a");
     },
     "a",
     {"s0", "s1", "s2"}},
    {"OnlyTheLetterCaseDiffers", {"http://A/", "http://a/"}, kNoAct, "http://a/", {"s1"}},
    {"DeletedRowIsNeverRewritten",
     {"a", "b", "a"},
     [](CSiteListCtrl& list) { list.sites().DeleteRow(0); },
     "a",
     {"s2"}},
    {"RowsAfterADeletedOneAreFoundWhereTheyAreNow",
     {"x", "a", "y", "a"},
     [](CSiteListCtrl& list) {
       list.sites().DeleteRow(2);
       list.sites().DeleteRow(0);
     },
     "a",
     {"s1", "s3"}},
    {"EveryRowDeleted",
     {"a", "a"},
     [](CSiteListCtrl& list) {
       list.sites().DeleteRow(1);
       list.sites().DeleteRow(0);
     },
     "a",
     {}},
    {"RowAppendedDuringAPassIsFound",
     {"a", "b"},
     [](CSiteListCtrl& list) {
       // The pass has dealt with "a" and is on "b" when the user adds a row.
       list.sites().RewriteStatuses("a", [](const std::string&) { return std::nullopt; });
       list.sites().AppendRow("a", "new", {});
       list.sites().RewriteStatuses("b", [](const std::string&) { return std::nullopt; });
     },
     "a",
     {"s0", "new"}},
    {"RowAppendedAfterADeleteIsFoundLast",
     {"a", "b"},
     [](CSiteListCtrl& list) {
       list.sites().DeleteRow(0);
       list.sites().AppendRow("a", "new", {});
       list.sites().AppendRow("b", "new b", {});
     },
     "a",
     {"new"}},
};

class SiteListIndexTest : public SiteListTest, public testing::WithParamInterface<IndexCase> {};

TEST_P(SiteListIndexTest, AStatusChangeFindsExactlyTheRowsOfItsAddress) {
  const IndexCase& c = GetParam();
  for (size_t i = 0; i < c.rows.size(); ++i) list->sites().AppendRow(c.rows[i], "s" + std::to_string(i), {});
  c.act(*list);

  std::vector<std::string> met;
  const int written = list->sites().RewriteStatuses(c.address, [&met](const std::string& status) {
    met.push_back(status);
    return std::optional<std::string>("hit");
  });

  EXPECT_EQ(met, c.met);
  EXPECT_EQ(written, static_cast<int>(c.met.size()));
  // The rows written carry the address, every other row kept its status.
  for (int row = 0; row < list->sites().RowCount(); ++row) {
    const SiteRow read = list->sites().ReadRow(row);
    EXPECT_EQ(read.status == "hit", read.address == c.address) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteListIndexTest, testing::ValuesIn(kIndexCases),
                         [](const testing::TestParamInfo<IndexCase>& info) {
                           return std::string(info.param.name);
                         });

// Addresses are single-byte texts: bytes that are not UTF-8 go in and come
// out of the list as they are, through every operation, and are shown one
// character per byte.
TEST_F(SiteListTest, AddressBytesThatAreNotUtf8ComeBackByteForByte) {
  const std::string latin = "http://caf\xe9.test/\xff\xfe?q=\x80";
  const std::string utf8 = "http://caf\xc3\xa9.test/";
  list->sites().AppendRow(latin, "", {});
  list->sites().AppendRow(utf8, "", {});

  EXPECT_EQ(list->sites().ReadRow(0).address, latin);
  EXPECT_EQ(list->sites().CellText(0, kColumnAddress), latin);
  EXPECT_EQ(list->sites().ReadRow(1).address, utf8);
  EXPECT_TRUE(list->sites().SetStatus(0, latin, "CHANGED"));
  EXPECT_EQ(list->sites().RewriteStatuses(
                latin, [](const std::string&) { return std::optional<std::string>("OK"); }),
            1);
  EXPECT_EQ(list->sites().CellText(0, kColumnStatus), "OK");

  EXPECT_EQ(list->model()->index(0, kColumnAddress).data().toString(),
            QString::fromLatin1("http://caf\xe9.test/\xff\xfe?q=\x80"));
  EXPECT_EQ(list->model()->index(1, kColumnAddress).data().toString(), QString::fromUtf8(utf8.c_str()));
}

// While the UI thread deletes and appends rows, the engine's reads and writes
// always pair a row's address with that row's own status and fingerprint.
TEST_F(SiteListTest, OperationsFromAnotherThreadNeverPairRowsWrongly) {
  auto name = [](uint32_t n) { return "site" + std::to_string(n); };
  for (uint32_t i = 0; i < 30; ++i) list->sites().AppendRow(name(i), "", {i, 0, 0, 0});
  std::atomic<bool> done = false;

  auto engine = OnOtherThread([&] {
    int mismatches = 0;
    for (int pass = 0; pass < 20; ++pass) {
      for (int i = 0; i < list->sites().RowCount(); ++i) {
        const SiteRow row = list->sites().ReadRow(i);
        if (!row.Exists()) continue;
        const uint32_t n = row.fingerprint->Get().C1;
        if (row.address != name(n)) ++mismatches;
        list->sites().SetStatus(i, row.address, std::to_string(n));
      }
    }
    done = true;
    return mismatches;
  });

  uint32_t next = 30;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    list->sites().DeleteRow(0);
    list->sites().AppendRow(name(next), "", {next, 0, 0, 0});
    ++next;
  }
  ASSERT_TRUE(ServeUntilReady(engine));
  EXPECT_EQ(engine.get(), 0);
  for (int i = 0; i < list->sites().RowCount(); ++i) {
    const SiteRow row = list->sites().ReadRow(i);
    if (!row.status.empty()) {
      EXPECT_EQ(row.address, name(std::stoul(row.status)));
    }
  }
}

// Keys and in-place editing, in a shown window with the focus in it.

// Notes when the widget last received a timer event.
class TimerEvents final : public QObject {
 public:
  explicit TimerEvents(QObject& watched) { watched.installEventFilter(this); }
  // Milliseconds from the start of `since` to the last timer event; -1 for
  // none yet.
  qint64 lastAtMs(const QElapsedTimer& since) const {
    return m_last.isValid() ? m_last.msecsSinceReference() - since.msecsSinceReference() : -1;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer) m_last.start();
    return QObject::eventFilter(watched, event);
  }

 private:
  QElapsedTimer m_last;
};

class SiteListWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(window.get());
    list = new CSiteListCtrl(window.get());
    list->SetUp();
    other = new QLineEdit(window.get());
    button = new QPushButton(QStringLiteral("Default"), window.get());
    button->setDefault(true);
    layout->addWidget(list);
    layout->addWidget(other);
    layout->addWidget(button);
    window->resize(700, 400);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list->sites().AppendRow("http://a.test/", "CHANGED", {});
    list->sites().AppendRow("http://b.test/", "", {});
  }

  QLineEdit* Editor() { return qobject_cast<QLineEdit*>(list->indexWidget(AddressIndex(0))); }
  QModelIndex AddressIndex(int row) { return list->model()->index(row, kColumnAddress); }
  bool Editing() {
    return list->indexWidget(AddressIndex(0)) != nullptr || list->indexWidget(AddressIndex(1)) != nullptr;
  }

  std::unique_ptr<QDialog> window;
  CSiteListCtrl* list = nullptr;
  QLineEdit* other = nullptr;
  QPushButton* button = nullptr;
};

// What assistive technologies read of the painted list: each row's address
// and status by its column's title, the selection and the focus.
TEST_F(SiteListWindowTest, AssistiveTechnologiesReadEveryRowsAddressAndStatus) {
  list->sites().AppendRow("http://c.test/", "SERVER DOWN", {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 3; }));
  list->setFocus();
  Select(*list, 1);
  list->selectionModel()->setCurrentIndex(AddressIndex(1), QItemSelectionModel::NoUpdate);

  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "Site list");
  QAccessibleTableInterface* table = tree->tableInterface();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 3);
  ASSERT_EQ(table->columnCount(), 3);
  // The columns as the view shows them, each titled.
  std::map<std::string, int> column;
  for (int c = 0; c < table->columnCount(); ++c) column[table->columnDescription(c).toStdString()] = c;
  ASSERT_TRUE(column.count("Web Address") && column.count("Status"));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://a.test/", "CHANGED"}, {"http://b.test/", ""}, {"http://c.test/", "SERVER DOWN"}};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(table->cellAt(r, column["Web Address"])->text(QAccessible::Name).toStdString(), rows[r].first);
    EXPECT_EQ(table->cellAt(r, column["Status"])->text(QAccessible::Name).toStdString(), rows[r].second);
    EXPECT_EQ(table->cellAt(r, column["Web Address"])->state().selected, r == 1);
  }
  EXPECT_EQ(table->selectedRows(), QList<int>{1});
  QAccessibleInterface* focus = tree->focusChild();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->text(QAccessible::Name).toStdString(), "http://b.test/");
}

TEST_F(SiteListWindowTest, InsertAndDeleteKeysOnlyWhileTheListHasFocus) {
  enum class Focus { List, Other, Editor };
  struct Case {
    const char* name;
    Focus focus;
    Qt::Key key;
    int inserts;
    int deletes;
  };
  const Case cases[] = {
      {"insert in the list", Focus::List, Qt::Key_Insert, 1, 0},
      {"delete in the list", Focus::List, Qt::Key_Delete, 0, 1},
      {"another key in the list", Focus::List, Qt::Key_A, 0, 0},
      {"insert elsewhere", Focus::Other, Qt::Key_Insert, 0, 0},
      {"delete elsewhere", Focus::Other, Qt::Key_Delete, 0, 0},
      {"insert in the edit box", Focus::Editor, Qt::Key_Insert, 0, 0},
      {"delete in the edit box", Focus::Editor, Qt::Key_Delete, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy inserts(list, &CSiteListCtrl::insertKeyPressed);
    QSignalSpy deletes(list, &CSiteListCtrl::deleteKeyPressed);
    QWidget* target = list;
    if (c.focus == Focus::List) list->setFocus();
    if (c.focus == Focus::Other) other->setFocus();
    if (c.focus == Focus::Editor) {
      list->StartAddressEdit(0, "");
      ASSERT_NE(Editor(), nullptr);
      target = Editor();
      Editor()->setCursorPosition(0);
    }
    QTest::keyClick(target, c.key);
    EXPECT_EQ(inserts.count(), c.inserts);
    EXPECT_EQ(deletes.count(), c.deletes);
    if (c.focus == Focus::Editor) {
      // The edit box took the key as its own.
      ASSERT_TRUE(Editing());
      if (c.key == Qt::Key_Delete) {
        EXPECT_EQ(Editor()->text(), "ttp://a.test/");
      }
      QTest::keyClick(Editor(), Qt::Key_Return);
    }
    EXPECT_EQ(list->sites().RowCount(), 2);
  }
}

TEST_F(SiteListWindowTest, EnterEndsTheEditAndDeliversTheTextWithoutApplyingIt) {
  QSignalSpy edited(list, &CSiteListCtrl::addressEdited);
  QSignalSpy pressed(button, &QPushButton::clicked);
  list->StartAddressEdit(1, "http://");
  QLineEdit* editor = qobject_cast<QLineEdit*>(list->indexWidget(AddressIndex(1)));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "http://");
  EXPECT_EQ(QApplication::focusWidget(), editor);

  QTest::keyClicks(editor, "site.test");
  QTest::keyClick(editor, Qt::Key_Return);

  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(edited[0][0].toInt(), 1);
  EXPECT_EQ(edited[0][1].toString(), "http://site.test");
  EXPECT_EQ(QString::fromStdString(list->sites().CellText(1, kColumnAddress)), "http://b.test/");
  EXPECT_FALSE(Editing());
  EXPECT_EQ(pressed.count(), 0);  // Enter went no further than the edit box
}

// An edit that leaves the shown text as it was hands back the row's own
// bytes; a real edit hands back what was typed, in UTF-8.
TEST_F(SiteListWindowTest, EditLeftAsShownKeepsTheBytesOfTheAddress) {
  const std::string latin = "http://caf\xe9.test/";
  list->sites().SetCellText(0, kColumnAddress, latin);
  QSignalSpy edited(list, &CSiteListCtrl::addressEdited);

  list->StartAddressEdit(0, "");
  ASSERT_NE(Editor(), nullptr);
  QTest::keyClick(Editor(), Qt::Key_Return);
  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(edited[0][1].toByteArray().toStdString(), latin);

  list->StartAddressEdit(0, "");
  ASSERT_NE(Editor(), nullptr);
  QTest::keyClick(Editor(), Qt::Key_End);
  QTest::keyClicks(Editor(), "x");
  QTest::keyClick(Editor(), Qt::Key_Return);
  ASSERT_EQ(edited.count(), 2);
  EXPECT_EQ(edited[1][1].toByteArray().toStdString(), "http://caf\xc3\xa9.test/x");
}

TEST_F(SiteListWindowTest, EscapeInTheEditBoxDoesNothing) {
  QSignalSpy edited(list, &CSiteListCtrl::addressEdited);
  QSignalSpy rejected(window.get(), &QDialog::rejected);
  list->StartAddressEdit(0, "");
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(Editor()->text(), "http://a.test/");
  Editor()->setText("http://c.test/");

  QTest::keyClick(Editor(), Qt::Key_Escape);
  QCoreApplication::processEvents();

  EXPECT_TRUE(Editing());
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(Editor()->text(), "http://c.test/");
  EXPECT_EQ(edited.count(), 0);
  EXPECT_EQ(rejected.count(), 0);
  EXPECT_TRUE(window->isVisible());

  QTest::keyClick(Editor(), Qt::Key_Enter);
  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(edited[0][1].toString(), "http://c.test/");
}

TEST_F(SiteListWindowTest, FocusMovingAwayEndsTheEditAndDeliversTheText) {
  QSignalSpy edited(list, &CSiteListCtrl::addressEdited);
  list->StartAddressEdit(0, "");
  ASSERT_NE(Editor(), nullptr);
  Editor()->clear();

  other->setFocus();

  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(edited[0][0].toInt(), 0);
  EXPECT_EQ(edited[0][1].toString(), "");
  EXPECT_FALSE(Editing());
}

TEST_F(SiteListWindowTest, OnlyTheAddressColumnIsEdited) {
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(1);
  const QModelIndex status = list->model()->index(0, kColumnStatus);
  list->setFocus();
  list->setCurrentIndex(status);  // selects row 0

  // F2 on any cell of a row edits the row's address.
  QTest::keyClick(list, Qt::Key_F2);
  EXPECT_TRUE(Editing());
  EXPECT_NE(Editor(), nullptr);
  EXPECT_EQ(list->indexWidget(status), nullptr);
  QTest::keyClick(Editor(), Qt::Key_Return);
  ASSERT_FALSE(Editing());

  // A click on the status of the selected row starts nothing. The view
  // starts a click's edit from a timer, one double-click interval after the
  // click: the look comes once that timer has fired.
  TimerEvents timers(*list);
  QElapsedTimer sinceClick;
  sinceClick.start();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(status).center());
  const int delay = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  ASSERT_TRUE(QTest::qWaitFor([&] { return timers.lastAtMs(sinceClick) >= delay; }, delay + 5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Editing());

  // A click on the address label of the selected row starts its edit.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(AddressIndex(0)).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Editor() != nullptr; }, 5000));
}

// Web Browser through the desktop's handler: a stand-in xdg-open first on
// PATH records the arguments it receives.

class DesktopOpenTest : public SiteListTest {
 protected:
  void SetUp() override {
    SiteListTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    WriteHandler(kRecord);
    const char* path = getenv("PATH");
    m_oldPath = path ? path : "";
    setenv("PATH", (folder.path().toStdString() + ":" + m_oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

  static constexpr const char* kRecord =
      "printf '%s|%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n";

  void WriteHandler(const std::string& body) {
    const std::string script = folder.filePath("xdg-open").toStdString();
    std::ofstream(script) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  // The recorded calls once `count` of them have arrived (at most 10 s).
  std::vector<std::string> Opened(size_t count) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      lines.clear();
      std::ifstream in(folder.filePath("opened.txt").toStdString());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

  // Children of this process that ended and were never reaped.
  static int Zombies() {
    int zombies = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state, parent;
      rest >> state >> parent;
      if (state == "Z" && parent == self) ++zombies;
    }
    return zombies;
  }

  QTemporaryDir folder;
  std::string m_oldPath;
};

TEST_F(DesktopOpenTest, WebBrowserHandsEachSelectedAddressOverAsOneArgument) {
  const std::vector<std::string> addresses = {
      "http://a/?x=1&y=$(id)",
      "http://b.test/with space",
      "no url",
      "http://c.test/it's \"quoted\" `uname`; ls > x | y",
  };
  for (const std::string& address : addresses) list->sites().AppendRow(address, "", {});
  for (int row : {0, 1, 3}) Select(*list, row);

  test::RecordingBoxes boxes;
  OpenSitesInBrowser(list->sites(), *list, boxes);
  EXPECT_TRUE(boxes.shown.empty());

  std::vector<std::string> opened = Opened(3);
  std::sort(opened.begin(), opened.end());  // the handlers run side by side
  std::vector<std::string> expected = {"1|" + addresses[0], "1|" + addresses[1], "1|" + addresses[3]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);

  EXPECT_TRUE(QTest::qWaitFor([] { return Zombies() == 0; }, 10'000));
}

// No handler on PATH at all (xdg-utils missing): the user is told, with the
// address.
TEST_F(DesktopOpenTest, WebBrowserWithoutAHandlerShowsABoxNamingTheAddress) {
  setenv("PATH", folder.filePath("empty").toStdString().c_str(), 1);
  list->sites().AppendRow("http://a.test/page", "", {});
  Select(*list, 0);
  EXPECT_FALSE(OpenWithDesktop("http://a.test/page"));

  test::RecordingBoxes boxes;
  OpenSitesInBrowser(list->sites(), *list, boxes);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("http://a.test/page"), std::string::npos) << boxes.shown[0].text;
}

// A handler that stays (as a browser may) does not hold up the caller.
TEST_F(DesktopOpenTest, OpenDoesNotWaitForTheHandler) {
  const std::string gate = folder.filePath("gate").toStdString();
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  WriteHandler(std::string("read line < \"$(dirname \"$0\")/gate\"\n") + kRecord);

  ASSERT_TRUE(OpenWithDesktop("http://a.test/"));  // while the handler waits at its gate
  std::ofstream(gate) << "go\n";

  EXPECT_EQ(Opened(1), std::vector<std::string>{"1|http://a.test/"});
  EXPECT_TRUE(QTest::qWaitFor([] { return Zombies() == 0; }, 10'000));
}

TEST_F(DesktopOpenTest, MissingHandlerIsAnsweredNotRaised) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  setenv("PATH", empty.path().toStdString().c_str(), 1);
  EXPECT_FALSE(OpenWithDesktop("http://a.test/"));
}

}  // namespace
}  // namespace rs
