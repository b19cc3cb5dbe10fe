// The site rows' context menu: its entries for a row, and in the window, what
// each entry does and how the menu opens.
#include "ui/row_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../alerts/recording_tray_shell.h"
#include "engine/check_requests.h"
#include "fake_xdg_open.h"
#include "platform/registry_store.h"
#include "recording_boxes.h"
#include "settings/monitor_settings.h"
#include "temp_folder.h"
#include "ui/changes_window.h"
#include "ui/history_window.h"
#include "ui/monitor_dlg.h"
#include "ui/site_list_ctrl.h"
#include "ui/site_list_model.h"
#include "ui/site_properties_dlg.h"
#include "window_test_support.h"

namespace rs {
namespace {

// The menu's items as "Text" when enabled, "(Text)" when not, "-" for the
// separator; the chosen entry's value is answered.
std::vector<std::string> Items(const QMenu& menu) {
  std::vector<std::string> items;
  for (const QAction* action : menu.actions()) {
    const std::string text = action->text().toStdString();
    // The separator is tested first, so its own text and enabled state do not matter.
    items.push_back(action->isSeparator() ? "-" : action->isEnabled() ? text : "(" + text + ")");
  }
  return items;
}

RowMenuActions AllActions(std::vector<std::string>& ran) {
  const auto row = [&ran](const char* name) {
    return [&ran, name](const MenuRow& r) { ran.push_back(std::string(name) + " " + r.address); };
  };
  RowMenuActions actions;
  actions.openInBrowser = row("open");
  actions.edit = row("edit");
  actions.remove = row("delete");
  actions.clearStatus = row("clear");
  actions.checkNow = row("check");
  actions.showChanges = row("changes");
  actions.history = row("history");
  actions.copyAddress = row("copy");
  actions.properties = row("properties");
  // Undo, import and export act on no row, so they log a bare word and can run from a menu opened
  // without one.
  actions.undoDelete = [&ran] { ran.push_back("undo"); };
  actions.canUndoDelete = [] { return true; };
  actions.importList = [&ran] { ran.push_back("import"); };
  actions.exportList = [&ran] { ran.push_back("export"); };
  return actions;
}

struct EntriesCase {
  const char* name;
  MenuRow row;
  bool windowsActionsOnly;  // only what the window wires today
  std::vector<std::string> items;
};

// GoogleTest finds this by its name and uses it to print the parameter in messages, instead of
// dumping the struct's bytes.
void PrintTo(const EntriesCase& c, std::ostream* out) {
  *out << c.name;
}

class RowMenuEntriesTest : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(RowMenuEntriesTest, EntriesAreEnabledWhereTheyApply) {
  test::TheTestApp();
  const EntriesCase& c = GetParam();
  std::vector<std::string> ran;
  RowMenuActions actions = AllActions(ran);
  // An action left null keeps its entry in the menu but disables it. Undo is tested the other way:
  // its action is set, and canUndoDelete answers false.
  if (c.windowsActionsOnly) {
    actions.checkNow = nullptr;
    actions.history = nullptr;
    actions.importList = nullptr;
    actions.exportList = nullptr;
    // Wired, with nothing to undo.
    actions.canUndoDelete = [] { return false; };
  }
  // The tracker can stay empty, because Fill() only builds the items and opens nothing.
  RowMenu menu(std::move(actions), {});
  QMenu shown;
  menu.Fill(shown, c.row);
  EXPECT_EQ(Items(shown), c.items);
}

// The status text "CHANGED" is what brings Show Changes into the menu. A default MenuRow stands
// for no row.
const MenuRow kChangedRow{1, "http://127.0.0.1:1/changed", "CHANGED"};
const MenuRow kDownRow{2, "http://127.0.0.1:1/down", "SERVER DOWN"};

// Show Changes is left out, not disabled, where it does not apply: the changed row has 13 items
// including the separator, the other row 12. With no row, the row entries are disabled while undo,
// import and export depend only on their own actions. The case name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowMenuEntriesTest,
    ::testing::Values(
        EntriesCase{"ChangedRow",
                    kChangedRow,
                    false,
                    {"Open in Browser", "Edit", "Delete", "Clear Status", "Check Now", "Show Changes",
                     "History", "Copy Address", "Properties\u2026", "-", "Undo Delete", "Import\u2026",
                     "Export\u2026"}},
        EntriesCase{"OtherRow",
                    kDownRow,
                    false,
                    {"Open in Browser", "Edit", "Delete", "Clear Status", "Check Now", "History",
                     "Copy Address", "Properties\u2026", "-", "Undo Delete", "Import\u2026", "Export\u2026"}},
        EntriesCase{"NoRow",
                    MenuRow{},
                    false,
                    {"(Open in Browser)", "(Edit)", "(Delete)", "(Clear Status)", "(Check Now)", "(History)",
                     "(Copy Address)", "(Properties\u2026)", "-", "Undo Delete", "Import\u2026", "Export\u2026"}},
        EntriesCase{"ChangedRowWithoutTheLaterActions",
                    kChangedRow,
                    true,
                    {"Open in Browser", "Edit", "Delete", "Clear Status", "(Check Now)", "Show Changes",
                     "(History)", "Copy Address", "Properties\u2026", "-", "(Undo Delete)", "(Import\u2026)",
                     "(Export\u2026)"}},
        EntriesCase{"NoRowWithoutTheLaterActions",
                    MenuRow{},
                    true,
                    {"(Open in Browser)", "(Edit)", "(Delete)", "(Clear Status)", "(Check Now)", "(History)",
                     "(Copy Address)", "(Properties\u2026)", "-", "(Undo Delete)", "(Import\u2026)",
                     "(Export\u2026)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowMenuTest, ChosenEntryRunsForTheMenusRowAndADisabledOneDoesNothing) {
  test::TheTestApp();
  std::vector<std::string> ran;
  int answer = 0;
  // The tracker answers at once with the value in `answer`, as if the user had picked that entry,
  // so no real menu opens.
  RowMenu menu(AllActions(ran), [&answer](QMenu&, QPoint) { return answer; });
  for (const RowMenuEntry entry : {RowMenuEntry::History, RowMenuEntry::CheckNow, RowMenuEntry::Export}) {
    answer = static_cast<int>(entry);
    menu.Open(kDownRow, {});
  }
  // Not in the menu of a row that did not change, and not for no row.
  answer = static_cast<int>(RowMenuEntry::ShowChanges);
  // The tracker returns an entry that this menu does not contain; Open() must run nothing for it.
  // The Delete below is in its menu but disabled, and must not run either.
  menu.Open(kDownRow, {});
  answer = static_cast<int>(RowMenuEntry::Delete);
  menu.Open(MenuRow{}, {});
  // Five menus were opened but only three actions ran, in the order chosen.
  EXPECT_EQ(ran, (std::vector<std::string>{"history http://127.0.0.1:1/down", "check http://127.0.0.1:1/down",
                                           "export"}));
}

TEST(RowMenuTest, EveryEntryShowsAKeyOfItsOwn) {
  test::TheTestApp();
  std::vector<std::string> ran;
  RowMenu menu(AllActions(ran), {});
  QMenu shown;
  // The changed row is used because its menu has the full set of entries, Show Changes included;
  // another row would leave the final count one short.
  menu.Fill(shown, kChangedRow);
  std::set<QString> keys;
  for (const QAction* action : shown.actions()) {
    if (action->isSeparator()) continue;
    SCOPED_TRACE(action->text().toStdString());
    EXPECT_FALSE(action->shortcut().isEmpty());
    // Qt can hide shortcuts in context menus depending on platform and style, so having a key does
    // not yet mean that the user sees it.
    EXPECT_TRUE(action->isShortcutVisibleInContextMenu());
    // insert() reports false in `second` when the key is already in the set, which exposes two
    // entries with the same key.
    EXPECT_TRUE(keys.insert(action->shortcut().toString()).second) << "shared";
  }
  EXPECT_EQ(keys.size(), RowMenu::Entries().size());
}

// The window over three rows, in its site list view.
class WindowRowMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TheTestApp();
    test::StoreSeed seed;
    // The seeding order gives the row numbers used throughout: 0 is quiet, 1 is changed, 2 is
    // other.
    for (const char* address : {kQuiet, kChanged, kOther}) seed.sites.push_back({address, "", {}});
    test::SeedStore(m_folder / "registry.db", seed);
    MonitorDlgEnvironment env = test::InProcessWindowEnv(m_folder / "registry.db", m_cycleClock);
    env.boxes = &m_boxes;
    env.trayShell = &m_shell;
    env.notifier = &m_shell;
    env.cacheHome = m_folder / "cache";
    // Replaces running the dialog modally. A test sets m_properties to act as the user; without it
    // the dialog counts as cancelled.
    env.runProperties = [this](CSitePropertiesDlg& dialog) {
      ++m_dialogs;
      return m_properties ? m_properties(dialog) : static_cast<int>(QDialog::Rejected);
    };
    // Records the items and the position, then returns m_answer as the choice instead of opening a
    // popup. m_answer stays in force for later menus until a test changes it.
    env.trackMenu = [this](QMenu& menu, QPoint at) {
      m_items = Items(menu);
      m_menuAt = at;
      ++m_menus;
      return static_cast<int>(m_answer);
    };
    m_window = test::WindowProgram(std::move(env));
    test::ParkUntilStop(m_cycleClock, m_window->state().stopRequested);
    ASSERT_TRUE(m_window->StartUp().proceed);
    // Statuses are written directly, with the cycle's clock already parked. Row 1 alone is
    // "CHANGED", so it alone offers Show Changes; row 0 has no alert to clear.
    m_window->sites().SetCellText(0, kColumnStatus, "OK 10:00:00");
    m_window->sites().SetCellText(1, kColumnStatus, "CHANGED");
    m_window->sites().SetCellText(2, kColumnStatus, "SERVER DOWN");
    m_window->show();
    m_window->activateWindow();
    // Shortcuts are matched against the active window, so the key tests depend on activation
    // having succeeded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    m_window->ShowSiteListMode();
  }
  // The window's callbacks capture this fixture and it holds pointers to the boxes and the shell,
  // so it is destroyed before them.
  void TearDown() override { m_window.reset(); }

  CSiteListCtrl& List() { return m_window->siteList(); }
  std::vector<int> Selected() { return List().SelectedRows(); }
  // Changes the selection but not the current index. Tests that act from the keyboard also call
  // setCurrentIndex(), with NoUpdate so that the selection stays. An empty list just clears the
  // selection.
  void Select(std::vector<int> rows) {
    List().clearSelection();
    for (int row : rows)
      List().selectionModel()->select(List().model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // The right button on the row's address, as the window system sends it:
  // the press, then the context menu request.
  void RightClick(int row, RowMenuEntry answer) {
    m_answer = answer;
    // Item views take mouse input on their viewport, and visualRect() uses its coordinates, so the
    // events go there and not to the list itself.
    QWidget* viewport = List().viewport();
    const QPoint at = List().visualRect(List().model()->index(row, kColumnAddress)).center();
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &request);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
  }

  static constexpr const char* kQuiet = "http://127.0.0.1:1/quiet";
  static constexpr const char* kChanged = "http://127.0.0.1:1/changed";
  static constexpr const char* kOther = "http://127.0.0.1:1/other";

  test::TempFolder m_folder;
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  test::TestClock m_cycleClock;
  test::RecordingTrayShell m_shell;
  RowMenuEntry m_answer = RowMenuEntry::None;
  std::vector<std::string> m_items;
  QPoint m_menuAt;
  int m_menus = 0;
  std::function<int(CSitePropertiesDlg&)> m_properties;
  int m_dialogs = 0;
  test::WindowProgram m_window;
};

TEST_F(WindowRowMenuTest, EachWiredEntryActsOnTheRowUnderThePointer) {
  // Open in Browser: the row alone becomes the selection and is opened.
  test::FakeXdgOpen xdgOpen;
  // Row 0 is selected first so that the click on row 2 has a selection to replace: a right click
  // outside the selection moves it to the clicked row.
  Select({0});
  RightClick(2, RowMenuEntry::OpenInBrowser);
  EXPECT_EQ(Selected(), std::vector<int>{2});
  // The opening may be recorded after the click has returned, so it is polled for up to ten
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (xdgOpen.opened().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(xdgOpen.opened().size(), 1u);
  EXPECT_EQ(xdgOpen.opened()[0].target, kOther);

  // Copy Address.
  RightClick(0, RowMenuEntry::CopyAddress);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kQuiet);

  // Show Changes: the "CHANGED" row's menu has it and opens its window.
  RightClick(1, RowMenuEntry::ShowChanges);
  // Index 5 follows Open in Browser, Edit, Delete, Clear Status and Check Now, at 0 to 4.
  EXPECT_EQ(m_items.at(5), "Show Changes");
  const auto changes = m_window->findChildren<ChangesWindow*>();
  ASSERT_EQ(changes.size(), 1u);
  // Only the start of the header is compared, as more text may follow the address.
  EXPECT_EQ(changes[0]->header()->text().toStdString().substr(0, std::string(kChanged).size()), kChanged);
  changes[0]->close();

  // Check Now: the row becomes the selection, which the cycle checks at its
  // next step.
  RightClick(2, RowMenuEntry::CheckNow);
  // Take() reads what the entry asked of the cycle: this one address, not a check of every row.
  const CheckRequests::Asked asked = m_window->state().checkRequests.Take();
  EXPECT_FALSE(asked.everyRow);
  EXPECT_EQ(asked.addresses, (std::set<std::string>{kOther}));

  // History: the window of the row's site.
  RightClick(0, RowMenuEntry::History);
  const auto histories = m_window->findChildren<HistoryWindow*>();
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0]->address(), kQuiet);
  histories[0]->close();

  // Edit: the in-place edit of the row's address.
  RightClick(2, RowMenuEntry::Edit);
  auto* editor = List().findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), kOther);
  EXPECT_EQ(List().currentIndex().row(), 2);
  // Return ends the edit with the address unchanged, so no open editor is left for the steps
  // below.
  QTest::keyClick(editor, Qt::Key_Return);

  // Clear Status: as the button, every row's alert.
  RightClick(0, RowMenuEntry::ClearStatus);
  // The click was on row 0, yet the alerts of rows 1 and 2 are cleared, while row 0 keeps its "OK"
  // because that is no alert.
  EXPECT_EQ(m_window->sites().CellText(0, kColumnStatus), "OK 10:00:00");
  EXPECT_EQ(m_window->sites().CellText(1, kColumnStatus), "");
  EXPECT_EQ(m_window->sites().CellText(2, kColumnStatus), "");

  // Delete, on a row inside a selection of several: the selection stays
  // and goes as a whole, as the button takes it.
  Select({0, 2});
  // Row 2 is already selected, so the click keeps the selection and rows 0 and 2 are deleted
  // together, leaving the changed row as row 0.
  RightClick(2, RowMenuEntry::Delete);
  ASSERT_EQ(m_window->sites().RowCount(), 1);
  EXPECT_EQ(m_window->sites().CellText(0, kColumnAddress), kChanged);

  // Below the rows: no row, nothing of a row's runs.
  m_answer = RowMenuEntry::Delete;
  QWidget* viewport = List().viewport();
  // Two pixels above the bottom edge, well below the one row left, so the position hits no row.
  const QPoint below(5, viewport->height() - 2);
  QContextMenuEvent request(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
  QCoreApplication::sendEvent(viewport, &request);
  EXPECT_EQ(m_items.front(), "(Open in Browser)");
  EXPECT_EQ(m_window->sites().RowCount(), 1);
  // Eight right clicks on rows and the request below them: each opened one menu.
  EXPECT_EQ(m_menus, 9);
}

TEST_F(WindowRowMenuTest, EachEntrysKeyActsOnTheKeyboardsRow) {
  List().setFocus();
  const auto press = [&](RowMenuEntry entry) {
    // The key is taken from RowMenu, so this test follows a change of shortcut. It is sent to the
    // window while the list has the focus.
    const QKeySequence key = RowMenu::ShortcutOf(entry);
    QTest::keySequence(m_window.get(), key);
  };
  // The row is made both selected and current. NoUpdate keeps setCurrentIndex() from altering the
  // selection just made.
  const auto current = [&](int row) {
    Select({row});
    List().selectionModel()->setCurrentIndex(List().model()->index(row, 0), QItemSelectionModel::NoUpdate);
  };

  current(2);
  press(RowMenuEntry::CopyAddress);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kOther);

  // Row 2 is "SERVER DOWN", so its Show Changes key must do nothing, just as its menu lacks the
  // entry.
  press(RowMenuEntry::ShowChanges);
  EXPECT_TRUE(m_window->findChildren<ChangesWindow*>().empty()) << "no change on that row";
  current(1);
  press(RowMenuEntry::ShowChanges);
  ASSERT_EQ(m_window->findChildren<ChangesWindow*>().size(), 1u);
  m_window->findChildren<ChangesWindow*>()[0]->close();

  current(0);
  press(RowMenuEntry::History);
  const auto histories = m_window->findChildren<HistoryWindow*>();
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0]->address(), kQuiet);
  histories[0]->close();

  // Focus is given back to the list, since the history window was opened and closed in between.
  List().setFocus();
  current(2);
  press(RowMenuEntry::Edit);
  auto* editor = List().findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), kOther);
  QTest::keyClick(editor, Qt::Key_Return);

  // The current row is 2, yet row 1's status is cleared: the key acts on all alerts, as the menu
  // entry does.
  press(RowMenuEntry::ClearStatus);
  EXPECT_EQ(m_window->sites().CellText(1, kColumnStatus), "");
  EXPECT_EQ(m_menus, 0) << "no key opened the menu";
}

// Ctrl+A then Delete empties the list; Ctrl+Z and "Undo Delete" bring the
// rows back in their places with all they carry, the last delete first.
TEST_F(WindowRowMenuTest, DeletedRowsComeBackWithCtrlZAndUndoDelete) {
  SiteList& sites = m_window->sites();
  // Gives the row something beyond its visible cells, so the later comparison also proves that the
  // fingerprint comes back. It must precede the snapshot in `before`.
  sites.ReadRow(1).fingerprint->Set({5, 6, 7, 8});
  const std::vector<SiteListRow> before = sites.ReadAll();
  ASSERT_TRUE(m_window->pageTexts().Keep(kChanged, {5, 6, 7, 8}, "<p>kept</p>", false));

  List().setFocus();
  Select({1});
  // Two separate deletes: row 1 alone, then the two remaining rows through Ctrl+A. Undo must treat
  // them as two steps.
  QTest::keyClick(&List(), Qt::Key_Delete);
  ASSERT_EQ(sites.RowCount(), 2);
  QTest::keyClick(&List(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&List(), Qt::Key_Delete);
  ASSERT_EQ(sites.RowCount(), 0);
  EXPECT_TRUE(m_window->pageTexts().Read(kChanged)) << "the texts went while the delete can be undone";

  // The second delete first, by the key.
  QTest::keyClick(&List(), Qt::Key_Z, Qt::ControlModifier);
  // One undo restores both rows of the second delete. Numbers count from 1 and follow the
  // position, so the other row shows "2" while the changed row is still missing.
  ASSERT_EQ(sites.RowCount(), 2);
  EXPECT_EQ(sites.CellText(0, kColumnAddress), kQuiet);
  EXPECT_EQ(sites.CellText(1, kColumnAddress), kOther);
  EXPECT_EQ(sites.CellText(1, kColumnNumber), "2");

  // Then the first, by the menu of the space below the rows.
  m_answer = RowMenuEntry::UndoDelete;
  QWidget* viewport = List().viewport();
  const QPoint below(5, viewport->height() - 2);
  QContextMenuEvent request(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
  QCoreApplication::sendEvent(viewport, &request);
  // The changed row returns between its neighbours, not at the end, which moves the other row from
  // number 2 to 3.
  EXPECT_EQ(sites.ReadAll(), before);
  EXPECT_EQ(sites.CellText(1, kColumnNumber), "2");
  EXPECT_EQ(sites.CellText(2, kColumnNumber), "3");
  std::optional<KeptPages> kept = m_window->pageTexts().Read(kChanged);
  // Asserted before `kept` is dereferenced. The page was stored as "<p>kept</p>" and reads back as
  // the text "kept".
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base.text, "kept");

  // Nothing left to undo: the entry is disabled.
  QCoreApplication::sendEvent(viewport, &request);
  // m_answer is still UndoDelete here, so the tracker chose the disabled entry and the rows must
  // stay unchanged.
  EXPECT_NE(std::find(m_items.begin(), m_items.end(), "(Undo Delete)"), m_items.end());
  EXPECT_EQ(sites.ReadAll(), before);
}

TEST_F(WindowRowMenuTest, MenuKeyAndShiftF10OpenTheSelectedRowsMenuBelowIt) {
  List().setFocus();
  // With nothing selected, the Menu key still opens a menu, the one for no row.
  Select({});
  QTest::keyClick(&List(), Qt::Key_Menu);
  ASSERT_EQ(m_menus, 1) << "the Menu key opens the menu";
  EXPECT_EQ(m_items.front(), "(Open in Browser)") << "no row selected";

  Select({1});
  List().selectionModel()->setCurrentIndex(List().model()->index(1, 0), QItemSelectionModel::NoUpdate);
  m_answer = RowMenuEntry::CopyAddress;
  QTest::keyClick(&List(), Qt::Key_Menu);
  ASSERT_EQ(m_menus, 2);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kChanged);
  const QRect cell = List().visualRect(List().model()->index(1, kColumnAddress));
  // A menu opened by key has no pointer position, so it is placed at the lower left corner of the
  // row's address cell, in screen coordinates.
  EXPECT_EQ(m_menuAt, List().viewport()->mapToGlobal(cell.bottomLeft()));

  // The window system's own request that follows the Menu key is the same
  // menu, not a second one; a keyboard request of its own opens it.
  QContextMenuEvent request(QContextMenuEvent::Keyboard, {}, {});
  // One keyboard request after the Menu key is absorbed, so the count stays at 2. The next has no
  // key press before it and opens a third menu.
  QCoreApplication::sendEvent(&List(), &request);
  EXPECT_EQ(m_menus, 2);
  QCoreApplication::sendEvent(&List(), &request);
  EXPECT_EQ(m_menus, 3);

  Select({2});
  List().selectionModel()->setCurrentIndex(List().model()->index(2, 0), QItemSelectionModel::NoUpdate);
  QTest::keyClick(&List(), Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_EQ(m_menus, 4);
  // m_answer is still CopyAddress, so the clipboard shows which row the menu was for.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kOther);
  QTest::keyClick(&List(), Qt::Key_F10);
  EXPECT_EQ(m_menus, 4) << "F10 alone is no menu";
}

// Properties, from the menu and from Alt+Enter: OK gives the row the
// filters typed, starts it over and stores them at once; an expression that
// cannot be used keeps OK refused.
TEST_F(WindowRowMenuTest, PropertiesSetTheRowsFiltersAndStoreThem) {
  std::string shownAddress;
  m_properties = [&](CSitePropertiesDlg& dialog) {
    shownAddress = dialog.findChild<QLineEdit*>("addressEdit")->text().toStdString();
    // An unclosed attribute selector, which cannot be parsed: OK is disabled and the field's error
    // appears.
    dialog.field(0).setPlainText("div[");
    EXPECT_FALSE(dialog.okButton().isEnabled());
    EXPECT_FALSE(dialog.error(0).text().isEmpty());
    // Calls accept() directly, past the disabled button, to show that the dialog itself refuses
    // and its result stays Rejected.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "refused while an expression cannot be used";
    dialog.field(0).setPlainText("#main");
    dialog.field(2).setPlainText("^Updated");
    EXPECT_TRUE(dialog.okButton().isEnabled());
    EXPECT_TRUE(dialog.error(0).text().isEmpty());
    dialog.accept();
    return dialog.result();
  };
  RightClick(1, RowMenuEntry::Properties);
  ASSERT_EQ(m_dialogs, 1);
  EXPECT_EQ(shownAddress, kChanged);
  // Field 0 is stored as "Only" and field 2 as "IgnoreLines"; the middle field was left empty.
  const SiteFilterTexts expected{"#main", "", "^Updated"};
  EXPECT_EQ(m_window->sites().Filters(1), expected);
  EXPECT_EQ(m_window->sites().CellText(1, kColumnStatus), "") << "the row starts over";
  EXPECT_TRUE(m_window->sites().Filters(0).Empty());
  {
    // A second store opened on the same file while the window still runs shows that the filters
    // are already written, not held back until exit. The block closes it again before the test
    // goes on.
    RegistryStore stored(m_folder / "registry.db");
    // Keys count from 0 like the rows, so row 1 is "Site1".
    const std::string key = std::string(kRegistryRoot) + "\\Site1";
    EXPECT_EQ(stored.ReadText(key, "Only"), "#main");
    EXPECT_EQ(stored.ReadText(key, "IgnoreLines"), "^Updated");
  }
  // The address cell says the row has filters; the others' do not.
  const QAbstractItemModel& model = *List().model();
  EXPECT_TRUE(model.index(1, kColumnAddress).data(SiteListModel::kHasFiltersRole).toBool());
  EXPECT_FALSE(model.index(0, kColumnAddress).data(SiteListModel::kHasFiltersRole).toBool());

  // Cancel changes nothing; Alt+Enter opens the current row's properties.
  m_properties = [&](CSitePropertiesDlg& dialog) {
    // This time the dialog types a filter and is then rejected, so the typed text must not reach
    // the row.
    shownAddress = dialog.findChild<QLineEdit*>("addressEdit")->text().toStdString();
    dialog.field(1).setPlainText(".advert");
    return static_cast<int>(QDialog::Rejected);
  };
  List().setFocus();
  Select({2});
  List().selectionModel()->setCurrentIndex(List().model()->index(2, 0), QItemSelectionModel::NoUpdate);
  QTest::keyClick(&List(), Qt::Key_Return, Qt::AltModifier);
  ASSERT_EQ(m_dialogs, 2);
  EXPECT_EQ(shownAddress, kOther);
  EXPECT_TRUE(m_window->sites().Filters(2).Empty());
  // The status survives a cancel, whereas OK cleared it on row 1.
  EXPECT_EQ(m_window->sites().CellText(2, kColumnStatus), "SERVER DOWN");
}

}  // namespace
}  // namespace rs
