#pragma once

#include <QKeySequence>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace rs {

// The entries of a site row's context menu, in the menu's order; each
// entry carries its value as its action's data.
enum class RowMenuEntry {
  None = 0,
  OpenInBrowser,
  Edit,
  Delete,
  ClearStatus,
  CheckNow,
  ShowChanges,
  History,
  CopyAddress,
  Properties,
  UndoDelete,
  Import,
  Export,
};

// The row a menu was opened for.
struct MenuRow {
  int row = -1;  // none (the menu opened below the rows, or with no row selected)
  std::string address;
  std::string status;
  bool present() const { return row >= 0; }
};

// What the entries do. An entry whose action is empty is disabled, and so is
// a row's entry when the menu has no row.
struct RowMenuActions {
  std::function<void(const MenuRow&)> openInBrowser;
  std::function<void(const MenuRow&)> edit;
  std::function<void(const MenuRow&)> remove;
  std::function<void(const MenuRow&)> clearStatus;
  std::function<void(const MenuRow&)> checkNow;
  std::function<void(const MenuRow&)> showChanges;
  std::function<void(const MenuRow&)> history;
  std::function<void(const MenuRow&)> copyAddress;
  std::function<void(const MenuRow&)> properties;
  // Enabled only while canUndoDelete answers true.
  std::function<void()> undoDelete;
  std::function<bool()> canUndoDelete;
  std::function<void()> importList;
  std::function<void()> exportList;
};

// The context menu of the site list's rows. "Show Changes" is there only for
// a "CHANGED" row.
class RowMenu {
 public:
  // The menu's tracking answers the chosen entry's value, 0 for none
  // (QMenu::exec when empty).
  using Track = std::function<int(QMenu&, QPoint)>;

  RowMenu(RowMenuActions actions, Track track);

  RowMenuActions& actions() { return m_actions; }

  // The entries for the row, each enabled where it applies.
  void Fill(QMenu& menu, const MenuRow& row) const;
  // Opens the menu at `at` and runs the chosen entry once the menu is gone,
  // since an entry may change the list the menu was made from.
  void Open(const MenuRow& row, QPoint at) const;
  // Runs the entry for the row as its shortcut does: only where the menu of
  // that row would offer it enabled.
  void RunEntry(RowMenuEntry entry, const MenuRow& row) const;

  // The key that runs the entry, shown beside it in the menu.
  static QKeySequence ShortcutOf(RowMenuEntry entry);
  // Every entry, in the menu's order.
  static std::vector<RowMenuEntry> Entries();

 private:
  void Run(RowMenuEntry entry, const MenuRow& row) const;
  bool Offered(RowMenuEntry entry, const MenuRow& row) const;

  RowMenuActions m_actions;
  Track m_track;
};

}  // namespace rs
