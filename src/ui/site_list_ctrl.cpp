#include "ui/site_list_ctrl.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <algorithm>
#include <functional>
#include <utility>

#include "platform/shell_open.h"
#include "ui/list_drawing.h"
#include "ui/site_list_model.h"

namespace rs {

namespace {

constexpr const char* kUriListType = "text/uri-list";

// The links of a drop as text, one a line; nothing when it carries none.
QByteArray DroppedLinks(const QMimeData* data) {
  if (data == nullptr) return {};
  // The list's own bytes, which keep the links exactly as the source wrote them.
  if (data->hasFormat(QString::fromLatin1(kUriListType)))
    return data->data(QString::fromLatin1(kUriListType));
  if (data->hasText()) return data->text().toUtf8();
  return {};
}

// Edits the address in a line edit and hands the result on instead of
// writing it into the row: the site commands decide what the row gets.
class AddressDelegate final : public CSiteListDelegate {
 public:
  AddressDelegate(std::function<SiteListModel*()> model, QObject* parent,
                  std::function<void(int, const QByteArray&)> onEdited)
      : CSiteListDelegate(parent), m_model(std::move(model)), m_onEdited(std::move(onEdited)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                        const QModelIndex& index) const override {
    if (index.column() != kColumnAddress) return nullptr;
    return new QLineEdit(parent);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* /*model*/, const QModelIndex& index) const override {
    const auto* line = qobject_cast<QLineEdit*>(editor);
    const QString text = line ? line->text() : QString();
    // Text left as shown is the row's own bytes, which need not be UTF-8.
    const std::string stored = m_model()->Cell(index.row(), kColumnAddress);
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
  std::function<SiteListModel*()> m_model;
  std::function<void(int, const QByteArray&)> m_onEdited;
};

}  // namespace

struct CSiteListCtrl::Impl {
  // The list shown until Attach() gives another one.
  SiteList own;
  std::unique_ptr<SiteListModel> model;
  AddressDelegate* delegate = nullptr;
  // The Menu key opened the menu itself: the window system's own request
  // that may follow the key is not a second one.
  bool keyMenuOpened = false;
};

CSiteListCtrl::CSiteListCtrl(QWidget* parent) : QTreeView(parent), m_impl(std::make_unique<Impl>()) {
  m_impl->model = std::make_unique<SiteListModel>(m_impl->own);
  setModel(m_impl->model.get());
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  m_impl->delegate =
      new AddressDelegate([this] { return m_impl->model.get(); }, this,
                          [this](int row, const QByteArray& text) { emit addressEdited(row, text); });
  setItemDelegate(m_impl->delegate);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

CSiteListCtrl::~CSiteListCtrl() {
  // The view lets go of the model before the model goes.
  setModel(nullptr);
}

void CSiteListCtrl::Attach(SiteList& sites) {
  if (&sites == &m_impl->model->sites()) return;
  auto model = std::make_unique<SiteListModel>(sites);
  setModel(model.get());
  std::swap(m_impl->model, model);
}

void CSiteListCtrl::Detach() {
  Attach(m_impl->own);
}

SiteList& CSiteListCtrl::sites() const {
  return m_impl->model->sites();
}

void CSiteListCtrl::SetUp() {
  ApplyListDrawing(*this);
  // What a screen reader calls the list before it reads its rows.
  setAccessibleName(QStringLiteral("Site list"));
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

SiteListModel& CSiteListCtrl::siteModel() const {
  return *m_impl->model;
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
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::AltModifier) {
      emit propertiesKeyPressed();
      event->accept();
      return;
    }
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
      event->accept();
      RequestKeyboardMenu();
      m_impl->keyMenuOpened = event->key() == Qt::Key_Menu;
      return;
    }
  }
  m_impl->keyMenuOpened = false;
  QTreeView::keyPressEvent(event);
}

void CSiteListCtrl::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    if (!std::exchange(m_impl->keyMenuOpened, false)) RequestKeyboardMenu();
    return;
  }
  // The viewport's event, in the viewport's coordinates.
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) {
    emit rowMenuRequested(-1, event->globalPos());
    return;
  }
  QItemSelectionModel* selection = selectionModel();
  if (selection->isRowSelected(index.row(), QModelIndex()))
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  else
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  emit rowMenuRequested(index.row(), event->globalPos());
}

int CSiteListCtrl::KeyboardRow() {
  const QModelIndex current = currentIndex();
  if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex())) return current.row();
  if (const std::vector<int> selected = SelectedRows(); !selected.empty()) return selected.front();
  return -1;
}

void CSiteListCtrl::RequestKeyboardMenu() {
  const int row = KeyboardRow();
  QPoint at = viewport()->rect().topLeft();
  if (row >= 0) {
    const QModelIndex index = m_impl->model->index(row, kColumnAddress);
    scrollTo(index);
    at = visualRect(index).bottomLeft();
  }
  emit rowMenuRequested(row, viewport()->mapToGlobal(at));
}

void CSiteListCtrl::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                const QList<int>& roles) {
  if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.row() == bottomRight.row()) {
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  const QRect shown = viewport()->rect();
  const QModelIndex firstShown = indexAt(shown.topLeft());
  if (!firstShown.isValid()) {
    // Nothing shown, or rows fewer than the view holds: as Qt would.
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  const QModelIndex lastShown = indexAt(QPoint(shown.left(), shown.bottom()));
  const int first = std::max(topLeft.row(), firstShown.row());
  const int last = std::min(bottomRight.row(), lastShown.isValid() ? lastShown.row() : bottomRight.row());
  if (first > last) return;
  QTreeView::dataChanged(topLeft.siblingAtRow(first), bottomRight.siblingAtRow(last), roles);
}

bool CSiteListCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!index.isValid() || index.column() == kColumnAddress) return QTreeView::edit(index, trigger, event);
  // A key or a request of the program edits the row's address; a click
  // starts an edit only on the address itself.
  if (trigger == QAbstractItemView::EditKeyPressed || trigger == QAbstractItemView::AllEditTriggers)
    return QTreeView::edit(index.siblingAtColumn(kColumnAddress), trigger, event);
  return false;
}

void CSiteListCtrl::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedLinks(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void CSiteListCtrl::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppedLinks(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void CSiteListCtrl::dropEvent(QDropEvent* event) {
  const QByteArray links = DroppedLinks(event->mimeData());
  if (links.isEmpty()) {
    event->ignore();
    return;
  }
  // Copied, never moved: the source keeps its links.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit linksDropped(links);
}

}  // namespace rs
