#pragma once

#include <QByteArray>
#include <QTreeView>

#include "engine/site_table.h"
#include "settings/site_commands.h"
#include "ui/gui_request_queue.h"

namespace rs {

class SiteListModel;

// The main window's site list and the program's SiteTable: a view over the
// list's own compact model (SiteListModel). It belongs to the UI thread: an
// operation called from another thread is carried out on the UI thread and
// returns only when done there, or, once the window is going away, at once
// without a result (a released call, which says so). The two reads, RowCount
// and ReadRow, are the exception: they are answered on the calling thread
// under the model's lock, without waiting for the UI thread.
//
// The drawing goes through the view's delegate, which derives from
// CSiteListDelegate, and its header (ApplyListDrawing); both are the
// QTreeView's own, so a delegate or header of another kind is set as on any
// view.
class CSiteListCtrl final : public QTreeView, public SiteTable, public SiteListView {
  Q_OBJECT

 public:
  explicit CSiteListCtrl(QWidget* parent = nullptr);
  ~CSiteListCtrl() override;

  // Columns ("#", "Web Address", "Status" in display order), colours, font.
  void SetUp();

  // From now on calls from other threads no longer wait for the UI thread.
  void BeginShutdown();
  // Carries out the operations other threads are waiting for, and nothing
  // else; for waits of the UI thread that must not dispatch other events.
  void ServePendingRequests();
  // Blocks the UI thread until another thread's operation is waiting to be
  // served or the time is up; answers whether one is waiting. Lets a wait of
  // the UI thread serve operations as they come instead of once per sleep.
  bool WaitForRequests(int timeoutMs);
  // The queue that carries other threads' operations to the UI thread.
  GuiRequestQueue& requests();

  // SiteTable
  int RowCount() override;
  SiteRow ReadRow(int row) override;
  bool SetStatus(int row, const std::string& expectedAddress, const std::string& status) override;
  // The whole walk of a status transition as one operation on the UI
  // thread, instead of two round trips per row.
  int RewriteStatuses(const std::string& address, const StatusRule& rule) override;
  int AppendRow(const std::string& address, const std::string& status,
                const SiteFingerprint& fingerprint) override;
  bool DeleteRow(int row) override;
  std::string CellText(int row, int column) override;
  bool SetCellText(int row, int column, const std::string& text) override;

  // SiteListView
  std::vector<int> SelectedRows() override;
  void StartAddressEdit(int row, const std::string& initialText) override;
  bool OpenAddress(const std::string& address) override;

 signals:
  // Insert or Delete pressed while the list has the keyboard focus.
  void insertKeyPressed();
  void deleteKeyPressed();
  // An in-place edit of a row's address ended; the list has not applied it.
  // The text as bytes: the row's own bytes when the edit left the text as
  // it was shown, the typed text in UTF-8 otherwise.
  void addressEdited(int row, const QByteArray& text);

 public:
  using QTreeView::edit;
  SiteListModel& siteModel() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Edits go to the address column only.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace rs
