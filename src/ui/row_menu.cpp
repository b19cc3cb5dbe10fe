#include "ui/row_menu.h"

#include <QAction>
#include <QMenu>

#include "engine/site_table.h"

namespace rs {

namespace {

struct EntryText {
  RowMenuEntry entry;
  const char* text;
};

constexpr EntryText kRowEntries[] = {
    {RowMenuEntry::OpenInBrowser, "Open in Browser"},
    {RowMenuEntry::Edit, "Edit"},
    {RowMenuEntry::Delete, "Delete"},
    {RowMenuEntry::ClearStatus, "Clear Status"},
    {RowMenuEntry::CheckNow, "Check Now"},
    {RowMenuEntry::ShowChanges, "Show Changes"},
    {RowMenuEntry::History, "History"},
    {RowMenuEntry::CopyAddress, "Copy Address"},
};
constexpr EntryText kListEntries[] = {
    {RowMenuEntry::UndoDelete, "Undo Delete"},
    {RowMenuEntry::Import, "Import\u2026"},
    {RowMenuEntry::Export, "Export\u2026"},
};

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
  action->setEnabled(enabled);
}

}  // namespace

RowMenu::RowMenu(RowMenuActions actions, Track track)
    : m_actions(std::move(actions)), m_track(std::move(track)) {}

void RowMenu::Fill(QMenu& menu, const MenuRow& row) const {
  for (const EntryText& entry : kRowEntries) {
    if (entry.entry == RowMenuEntry::ShowChanges && row.status != kStatusChanged) continue;
    AddEntry(menu, entry, row.present() && *RowAction(m_actions, entry.entry));
  }
  menu.addSeparator();
  for (const EntryText& entry : kListEntries) {
    bool enabled = static_cast<bool>(*ListAction(m_actions, entry.entry));
    if (entry.entry == RowMenuEntry::UndoDelete)
      enabled = enabled && m_actions.canUndoDelete && m_actions.canUndoDelete();
    AddEntry(menu, entry, enabled);
  }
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
    for (const QAction* action : menu.actions())
      if (action->data().toInt() == chosen && !action->isSeparator()) enabled = action->isEnabled();
    if (!enabled) chosen = 0;
  }
  Run(static_cast<RowMenuEntry>(chosen), row);
}

void RowMenu::Run(RowMenuEntry entry, const MenuRow& row) const {
  if (const auto* action = RowAction(m_actions, entry)) {
    if (row.present() && *action) (*action)(row);
  } else if (const auto* list = ListAction(m_actions, entry)) {
    if (*list) (*list)();
  }
}

}  // namespace rs
