#pragma once

#include <QByteArray>
#include <QTreeView>
#include <memory>

#include "engine/site_list.h"
#include "settings/site_commands.h"

namespace rs {

class SiteListModel;

// The main window's site list: a view over a SiteList of the core, through
// the adapter model (SiteListModel). It shows a list of its own until
// Attach() gives it the program's one.
//
// The drawing goes through the view's delegate, which derives from
// CSiteListDelegate, and its header (ApplyListDrawing); both are the
// QTreeView's own, so a delegate or header of another kind is set as on any
// view.
class CSiteListCtrl final : public QTreeView, public SiteListView {
  Q_OBJECT

 public:
  explicit CSiteListCtrl(QWidget* parent = nullptr);
  ~CSiteListCtrl() override;

  // Columns ("#", "Web Address", "Status" in display order), colours, font.
  void SetUp();

  // Shows this list from now on; it must outlive the view, or be replaced
  // before it goes.
  void Attach(SiteList& sites);
  // Back to the list of its own, letting go of the attached one.
  void Detach();
  SiteList& sites() const;

  // The row the keyboard acts on: the current row when it is selected, else
  // the first selected one; -1 for none.
  int KeyboardRow();

  // SiteListView
  std::vector<int> SelectedRows() override;
  void StartAddressEdit(int row, const std::string& initialText) override;
  bool OpenAddress(const std::string& address) override;

 signals:
  // Insert or Delete pressed while the list has the keyboard focus.
  void insertKeyPressed();
  void deleteKeyPressed();
  // Alt+Enter pressed while the list has the keyboard focus.
  void propertiesKeyPressed();
  // An in-place edit of a row's address ended; the list has not applied it.
  // The text as bytes: the row's own bytes when the edit left the text as
  // it was shown, the typed text in UTF-8 otherwise.
  void addressEdited(int row, const QByteArray& text);
  // The context menu is asked for (right button, the Menu key, Shift+F10),
  // for `row` (-1: none), at `globalPos`. A row under the pointer has been
  // made the selection unless it was selected already, as desktop lists do.
  void rowMenuRequested(int row, const QPoint& globalPos);
  // Links dropped on the list (from a browser or a file manager): the
  // dropped text/uri-list or plain text, one address a line, as bytes.
  void linksDropped(const QByteArray& text);

 public:
  using QTreeView::edit;
  SiteListModel& siteModel() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Cells changed out of sight cost nothing: a range of rows is cut to the
  // rows on the screen before the view repaints (the view repaints the whole
  // of itself for any range of more than one cell).
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  // Links dropped from elsewhere; the rows themselves are not dragged.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Edits go to the address column only.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  // The keyboard's menu: the current row when it is selected, else the
  // first selected one, below that row's address.
  void RequestKeyboardMenu();

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace rs
