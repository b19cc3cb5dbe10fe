// The context menu of the window's site rows.
#include <QClipboard>
#include <QGuiApplication>

#include "engine/site_table.h"
#include "pagetext/page_text_commands.h"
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
  actions.importList = [this] { ImportList(); };
  actions.exportList = [this] { ExportList(); };
  m_rowMenu = std::make_unique<RowMenu>(std::move(actions), m_env.trackMenu);
  connect(list, &CSiteListCtrl::rowMenuRequested, this, [this, sites](int row, const QPoint& at) {
    MenuRow menuRow;
    if (row >= 0 && row < sites->RowCount()) {
      menuRow.row = row;
      menuRow.address = sites->CellText(row, kColumnAddress);
      menuRow.status = sites->CellText(row, kColumnStatus);
    }
    m_rowMenu->Open(menuRow, at);
  });
}

RowMenu& CMonitorDlg::rowMenu() const {
  return *m_rowMenu;
}

}  // namespace rs
