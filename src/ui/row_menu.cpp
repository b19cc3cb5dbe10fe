/*
 * Builds a context menu from two static tables, one of entries that act on a row and one of
 * entries that act on the whole list, and runs the callback behind the chosen entry. The value of
 * RowMenuEntry ties the parts together: it finds the text and key, travels as the action's data,
 * and selects the callback. Offered decides what is enabled, both for a filled menu and for a
 * shortcut, and Run makes the call after either path.
 */
#include "ui/row_menu.h"

#include <QAction>
#include <QMenu>

#include "engine/site_table.h"

namespace rs {

namespace {

struct EntryText {
  RowMenuEntry entry;
  const char* text;
  // In QKeySequence's portable form.
  const char* shortcut;
};

// The order here is the order on screen, and Entries follows it too. A new row entry also needs a
// case in RowAction, or Offered answers false and it stays disabled.
constexpr EntryText kRowEntries[] = {
    {RowMenuEntry::OpenInBrowser, "Open in Browser", "Ctrl+O"},
    {RowMenuEntry::Edit, "Edit", "F2"},
    {RowMenuEntry::Delete, "Delete", "Del"},
    {RowMenuEntry::ClearStatus, "Clear Status", "Ctrl+L"},
    {RowMenuEntry::CheckNow, "Check Now", "F5"},
    {RowMenuEntry::ShowChanges, "Show Changes", "Ctrl+D"},
    {RowMenuEntry::History, "History", "Ctrl+H"},
    {RowMenuEntry::CopyAddress, "Copy Address", "Ctrl+C"},
    {RowMenuEntry::Properties, "Properties\u2026", "Alt+Return"},
};
constexpr EntryText kListEntries[] = {
    {RowMenuEntry::UndoDelete, "Undo Delete", "Ctrl+Z"},
    {RowMenuEntry::Import, "Import\u2026", "Ctrl+I"},
    {RowMenuEntry::Export, "Export\u2026", "Ctrl+E"},
};

// The result points into the static tables, so it stays valid; None is in neither table and gives
// null.
const EntryText* TextOf(RowMenuEntry entry) {
  for (const EntryText& text : kRowEntries)
    if (text.entry == entry) return &text;
  for (const EntryText& text : kListEntries)
    if (text.entry == entry) return &text;
  return nullptr;
}

// Null means the entry does not act on a row, which differs from a pointer to an empty function: a
// row entry with no callback set. The pointer is into `actions` and lives no longer than it.
const std::function<void(const MenuRow&)>* RowAction(const RowMenuActions& actions, RowMenuEntry entry) {
  switch (entry) {
    case RowMenuEntry::OpenInBrowser: return &actions.openInBrowser;
    case RowMenuEntry::Edit: return &actions.edit;
    case RowMenuEntry::Delete: return &actions.remove;
    case RowMenuEntry::ClearStatus: return &actions.clearStatus;
    case RowMenuEntry::CheckNow: return &actions.checkNow;
    case RowMenuEntry::ShowChanges: return &actions.showChanges;
    case RowMenuEntry::History: return &actions.history;
    case RowMenuEntry::CopyAddress: return &actions.copyAddress;
    case RowMenuEntry::Properties: return &actions.properties;
    default: return nullptr;
  }
}

const std::function<void()>* ListAction(const RowMenuActions& actions, RowMenuEntry entry) {
  if (entry == RowMenuEntry::UndoDelete) return &actions.undoDelete;
  if (entry == RowMenuEntry::Import) return &actions.importList;
  if (entry == RowMenuEntry::Export) return &actions.exportList;
  return nullptr;
}

void AddEntry(QMenu& menu, const EntryText& entry, bool enabled) {
  QAction* action = menu.addAction(QString::fromUtf8(entry.text));
  action->setData(static_cast<int>(entry.entry));
  // Shown beside the entry (desktops may hide them in context menus), so
  // that the menu teaches its keys; the window binds the keys themselves.
  action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
  action->setShortcutVisibleInContextMenu(true);
  action->setEnabled(enabled);
}

}  // namespace

RowMenu::RowMenu(RowMenuActions actions, Track track)
    : m_actions(std::move(actions)), m_track(std::move(track)) {}

QKeySequence RowMenu::ShortcutOf(RowMenuEntry entry) {
  const EntryText* text = TextOf(entry);
  return text ? QKeySequence(QString::fromLatin1(text->shortcut)) : QKeySequence();
}

std::vector<RowMenuEntry> RowMenu::Entries() {
  std::vector<RowMenuEntry> entries;
  for (const EntryText& text : kRowEntries) entries.push_back(text.entry);
  for (const EntryText& text : kListEntries) entries.push_back(text.entry);
  return entries;
}

// List entries ignore the row, so Import can be offered even when row is -1.
bool RowMenu::Offered(RowMenuEntry entry, const MenuRow& row) const {
  if (const auto* action = RowAction(m_actions, entry)) {
    if (entry == RowMenuEntry::ShowChanges && row.status != kStatusChanged) return false;
    return row.present() && *action;
  }
  if (const auto* list = ListAction(m_actions, entry)) {
    // Without a canUndoDelete callback, undo counts as unavailable even if undoDelete is set.
    if (entry == RowMenuEntry::UndoDelete && !(m_actions.canUndoDelete && m_actions.canUndoDelete())) return false;
    return static_cast<bool>(*list);
  }
  return false;
}

void RowMenu::RunEntry(RowMenuEntry entry, const MenuRow& row) const {
  if (Offered(entry, row)) Run(entry, row);
}

void RowMenu::Fill(QMenu& menu, const MenuRow& row) const {
  for (const EntryText& entry : kRowEntries) {
    // Left out rather than shown disabled, unlike other entries that do not apply.
    if (entry.entry == RowMenuEntry::ShowChanges && row.status != kStatusChanged) continue;
    AddEntry(menu, entry, Offered(entry.entry, row));
  }
  menu.addSeparator();
  for (const EntryText& entry : kListEntries) AddEntry(menu, entry, Offered(entry.entry, row));
}

void RowMenu::Open(const MenuRow& row, QPoint at) const {
  int chosen = 0;
  {
    QMenu menu;
    Fill(menu, row);
    if (m_track) {
      chosen = m_track(menu, at);
    } else if (const QAction* action = menu.exec(at)) {
      chosen = action->data().toInt();
    }
    // The tracking's answer counts only for an entry that could be chosen.
    bool enabled = false;
    // Separators carry no data, which reads as 0 and would match "nothing chosen". An entry that
    // is not in the menu finds no match: an answer of 6 (ShowChanges) for an unchanged row ends as
    // 0.
    for (const QAction* action : menu.actions())
      if (action->data().toInt() == chosen && !action->isSeparator()) enabled = action->isEnabled();
    if (!enabled) chosen = 0;
  }
  // With 0 this is None, for which Run finds no callback and does nothing.
  Run(static_cast<RowMenuEntry>(chosen), row);
}

// Checks only for a row and a callback, not the status or canUndoDelete, so callers must settle
// those first.
void RowMenu::Run(RowMenuEntry entry, const MenuRow& row) const {
  if (const auto* action = RowAction(m_actions, entry)) {
    if (row.present() && *action) (*action)(row);
  } else if (const auto* list = ListAction(m_actions, entry)) {
    if (*list) (*list)();
  }
}

}  // namespace rs
