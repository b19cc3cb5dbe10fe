#include "ui/site_list_ctrl.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/shell_open.h"
#include "ui/gui_request_queue.h"
#include "ui/list_drawing.h"
#include "ui/site_list_model.h"

namespace rs {

namespace {

// Edits the address in a line edit and hands the result on instead of
// writing it into the row: the site commands decide what the row gets.
class AddressDelegate final : public CSiteListDelegate {
 public:
  AddressDelegate(SiteListModel& model, QObject* parent, std::function<void(int, const QByteArray&)> onEdited)
      : CSiteListDelegate(parent), m_model(model), m_onEdited(std::move(onEdited)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                        const QModelIndex& index) const override {
    if (index.column() != kColumnAddress) return nullptr;
    return new QLineEdit(parent);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* /*model*/, const QModelIndex& index) const override {
    const auto* line = qobject_cast<QLineEdit*>(editor);
    const QString text = line ? line->text() : QString();
    // Text left as shown is the row's own bytes, which need not be UTF-8.
    const std::string stored = m_model.Cell(index.row(), kColumnAddress);
    if (!text.isEmpty() && text == SiteListModel::DisplayText(stored)) {
      m_onEdited(index.row(), QByteArray::fromStdString(stored));
      return;
    }
    m_onEdited(index.row(), text.toUtf8());
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    const bool keyPress = event->type() == QEvent::KeyPress;
    if (editor && (keyPress || event->type() == QEvent::ShortcutOverride)) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Escape neither cancels the edit nor reaches the window.
      if (key == Qt::Key_Escape) {
        event->accept();
        return true;
      }
      // Enter ends the edit here and now and goes no further (the window
      // would take it as its own Enter). Tab ends it the same way instead of
      // walking into the other columns.
      if (keyPress &&
          (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  SiteListModel& m_model;
  std::function<void(int, const QByteArray&)> m_onEdited;
};

}  // namespace

struct CSiteListCtrl::Impl {
  explicit Impl(CSiteListCtrl* list)
      : owner(list),
        // Queued with the list as context: a post that outlives the list is
        // dropped with it.
        queue([list] {
          QMetaObject::invokeMethod(
              list, [list] { list->requests().ServeBurst(); }, Qt::QueuedConnection);
        }) {}

  CSiteListCtrl* owner;
  SiteListModel* model = nullptr;
  GuiRequestQueue queue;
  AddressDelegate* delegate = nullptr;
};

CSiteListCtrl::CSiteListCtrl(QWidget* parent) : QTreeView(parent), m_impl(std::make_unique<Impl>(this)) {
  m_impl->model = new SiteListModel(this);
  setModel(m_impl->model);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  m_impl->delegate = new AddressDelegate(
      *m_impl->model, this, [this](int row, const QByteArray& text) { emit addressEdited(row, text); });
  setItemDelegate(m_impl->delegate);

  // Once the event loop has ended nobody would serve a waiting caller.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &CSiteListCtrl::BeginShutdown);
}

CSiteListCtrl::~CSiteListCtrl() {
  m_impl->queue.Close();
}

void CSiteListCtrl::SetUp() {
  ApplyListDrawing(*this);
  // The model has the three columns, their titles and their alignment.
  QHeaderView* head = header();
  head->setMinimumSectionSize(1);
  head->setStretchLastSection(false);
  head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  head->setSectionsMovable(true);
  head->resizeSection(kColumnAddress, 470);
  head->resizeSection(kColumnNumber, 1);
  head->resizeSection(kColumnStatus, 140);
  head->moveSection(head->visualIndex(kColumnNumber), 0);
}

void CSiteListCtrl::BeginShutdown() {
  m_impl->queue.Close();
}

void CSiteListCtrl::ServePendingRequests() {
  m_impl->queue.ServePending();
}

bool CSiteListCtrl::WaitForRequests(int timeoutMs) {
  return m_impl->queue.WaitForRequests(timeoutMs);
}

GuiRequestQueue& CSiteListCtrl::requests() {
  return m_impl->queue;
}

SiteListModel& CSiteListCtrl::siteModel() const {
  return *m_impl->model;
}

// The two reads are served on the calling thread: the model changes its rows
// under the lock that its shared reads take, so a read is still atomic with
// respect to every other operation, and a pass costs one hand-over to the UI
// thread per row (its status transition) instead of three.
int CSiteListCtrl::RowCount() {
  if (m_impl->queue.OnUiThread()) return m_impl->model->Count();
  if (m_impl->queue.IsClosed()) return -1;
  return m_impl->model->SharedCount();
}

SiteRow CSiteListCtrl::ReadRow(int row) {
  if (m_impl->queue.OnUiThread()) return m_impl->model->Read(row);
  if (m_impl->queue.IsClosed()) return SiteRow::Released();
  return m_impl->model->SharedRead(row);
}

bool CSiteListCtrl::SetStatus(int row, const std::string& expectedAddress, const std::string& status) {
  return m_impl->queue
      .Call([this, row, expectedAddress, status] {
        SiteListModel& rows = *m_impl->model;
        if (!rows.Has(row) || rows.Cell(row, kColumnAddress) != expectedAddress) return false;
        return rows.SetCell(row, kColumnStatus, status);
      })
      .value_or(false);
}

int CSiteListCtrl::RewriteStatuses(const std::string& address, const StatusRule& rule) {
  // The rule is copied: a caller released at shutdown must not leave the UI
  // thread running a rule from its finished stack frame.
  return m_impl->queue
      .Call([this, address, rule] {
        SiteListModel& rows = *m_impl->model;
        int written = 0;
        // The address's rows from the index, in table order: the cost is that
        // of the rows written, not of the whole list.
        for (const int row : rows.RowsOf(address)) {
          const std::optional<std::string> next = rule(rows.Cell(row, kColumnStatus));
          if (!next) continue;
          rows.SetCell(row, kColumnStatus, *next);
          ++written;
        }
        return written;
      })
      .value_or(0);
}

int CSiteListCtrl::AppendRow(const std::string& address, const std::string& status,
                             const SiteFingerprint& fingerprint) {
  return m_impl->queue
      .Call([this, address, status, fingerprint] {
        return m_impl->model->Append(address, status, fingerprint);
      })
      .value_or(-1);
}

bool CSiteListCtrl::DeleteRow(int row) {
  return m_impl->queue.Call([this, row] { return m_impl->model->Remove(row); }).value_or(false);
}

std::string CSiteListCtrl::CellText(int row, int column) {
  return m_impl->queue.Call([this, row, column] { return m_impl->model->Cell(row, column); })
      .value_or(std::string());
}

bool CSiteListCtrl::SetCellText(int row, int column, const std::string& text) {
  return m_impl->queue.Call([this, row, column, text] { return m_impl->model->SetCell(row, column, text); })
      .value_or(false);
}

std::vector<int> CSiteListCtrl::SelectedRows() {
  std::vector<int> rows;
  // By ranges: with every row selected this costs the rows, not the cells.
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    if (range.parent().isValid()) continue;
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void CSiteListCtrl::StartAddressEdit(int row, const std::string& initialText) {
  if (!m_impl->model->Has(row)) return;
  setFocus(Qt::OtherFocusReason);
  const QModelIndex index = m_impl->model->index(row, kColumnAddress);
  scrollTo(index);
  if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr)) return;
  if (initialText.empty()) return;
  if (auto* line = qobject_cast<QLineEdit*>(indexWidget(index)))
    line->setText(SiteListModel::DisplayText(initialText));
}

bool CSiteListCtrl::OpenAddress(const std::string& address) {
  return OpenWithDesktop(address);
}

void CSiteListCtrl::keyPressEvent(QKeyEvent* event) {
  // Only the list's own keys: while the edit box is open it has the focus
  // and a key it leaves alone still passes through here.
  if (hasFocus() && state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Insert) {
      emit insertKeyPressed();
      event->accept();
      return;
    }
    if (event->key() == Qt::Key_Delete) {
      emit deleteKeyPressed();
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

bool CSiteListCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!index.isValid() || index.column() == kColumnAddress) return QTreeView::edit(index, trigger, event);
  // A key or a request of the program edits the row's address; a click
  // starts an edit only on the address itself.
  if (trigger == QAbstractItemView::EditKeyPressed || trigger == QAbstractItemView::AllEditTriggers)
    return QTreeView::edit(index.siblingAtColumn(kColumnAddress), trigger, event);
  return false;
}

}  // namespace rs
