// The context menu of the window's site rows.
#include <QClipboard>
#include <QGuiApplication>
#include <QShortcut>

#include "commands/page_text_commands.h"
#include "engine/site_table.h"
#include "ui/monitor_dlg.h"
#include "ui/row_menu.h"
#include "ui/site_list_ctrl.h"
#include "ui/site_list_model.h"

namespace rs {

void CMonitorDlg::WireRowMenu() {
  CSiteListCtrl* list = &siteList();
  SiteList* sites = &m_sites;
  PageTextStore* texts = &m_pageTexts;
  // The entries do what the window's buttons do; "Edit" edits the menu's
  // own row, which a selection of several need not begin with.
  RowMenuActions actions;
  actions.openInBrowser = [this, sites, list](const MenuRow&) {
    OpenSitesInBrowser(*sites, *list, *m_boxes);
  };
  actions.edit = [list](const MenuRow& row) { list->StartAddressEdit(row.row, ""); };
  DeleteUndo* undo = &m_deleteUndo;
  actions.remove = [undo, list](const MenuRow&) { undo->DeleteSelected(*list); };
  actions.undoDelete = [undo] { undo->Undo(); };
  actions.canUndoDelete = [undo] { return undo->CanUndo(); };
  actions.clearStatus = [sites, texts](const MenuRow&) { ClearStatusRebasingTexts(*sites, *texts); };
  actions.checkNow = [this](const MenuRow&) { CheckNowSelected(); };
  actions.showChanges = [this](const MenuRow& row) { ShowChanges(row.address); };
  actions.history = [this](const MenuRow& row) { ShowHistory(row.address); };
  actions.copyAddress = [](const MenuRow& row) {
    QGuiApplication::clipboard()->setText(SiteListModel::DisplayText(row.address));
  };
  actions.properties = [this](const MenuRow& row) { ShowProperties(row.row); };
  actions.importList = [this] { ImportList(); };
  actions.exportList = [this] { ExportList(); };
  m_rowMenu = std::make_unique<RowMenu>(std::move(actions), m_env.trackMenu);
  const auto menuRow = [sites](int row) {
    MenuRow read;
    if (row >= 0 && row < sites->RowCount()) {
      read.row = row;
      read.address = sites->CellText(row, kColumnAddress);
      read.status = sites->CellText(row, kColumnStatus);
    }
    return read;
  };
  connect(list, &CSiteListCtrl::rowMenuRequested, this,
          [this, menuRow](int row, const QPoint& at) { m_rowMenu->Open(menuRow(row), at); });
  // Each entry's key, for the row the keyboard acts on. Delete and
  // Alt+Enter are the list's own keys and F5 the window's; the list's
  // entries work in the site list view, wherever the focus is in the window.
  for (const RowMenuEntry entry : RowMenu::Entries()) {
    if (entry == RowMenuEntry::Delete || entry == RowMenuEntry::CheckNow || entry == RowMenuEntry::Properties)
      continue;
    auto* key = new QShortcut(RowMenu::ShortcutOf(entry), this);
    connect(key, &QShortcut::activated, this, [this, list, menuRow, entry] {
      if (list->isVisible()) m_rowMenu->RunEntry(entry, menuRow(list->KeyboardRow()));
    });
  }
  // Alt+Enter: the properties of the row the keyboard is on.
  connect(list, &CSiteListCtrl::propertiesKeyPressed, this, [this, list] {
    const QModelIndex current = list->currentIndex();
    if (current.isValid()) ShowProperties(current.row());
  });
}

RowMenu& CMonitorDlg::rowMenu() const {
  return *m_rowMenu;
}

}  // namespace rs
