#include "ui/site_list_ctrl.h"

#include <QCoreApplication>
#include <QHeaderView>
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

namespace rs {

namespace {

constexpr int kSiteItemType = QTreeWidgetItem::UserType + 1;

// A row of the list with its fingerprint record. Holders of the record keep
// it alive after the row is gone.
class SiteItem final : public QTreeWidgetItem {
 public:
  explicit SiteItem(const SiteFingerprint& value)
      : QTreeWidgetItem(kSiteItemType), fingerprint(std::make_shared<FingerprintCell>(value)) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
  }

  FingerprintRef fingerprint;
};

QString ToQt(const std::string& text) {
  return QString::fromStdString(text);
}

// Edits the address in a line edit and hands the result on instead of
// writing it into the row: the site commands decide what the row gets.
class AddressDelegate final : public CSiteListDelegate {
 public:
  AddressDelegate(QObject* parent, std::function<void(int, const QString&)> onEdited)
      : CSiteListDelegate(parent), m_onEdited(std::move(onEdited)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                        const QModelIndex& index) const override {
    if (index.column() != kColumnAddress) return nullptr;
    return new QLineEdit(parent);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* /*model*/, const QModelIndex& index) const override {
    const auto* line = qobject_cast<QLineEdit*>(editor);
    m_onEdited(index.row(), line ? line->text() : QString());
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
  std::function<void(int, const QString&)> m_onEdited;
};

}  // namespace

struct CSiteListCtrl::Impl {
  explicit Impl(CSiteListCtrl* owner)
      : owner(owner),
        // Queued with the list as context: a post that outlives the list is
        // dropped with it.
        queue([owner] {
          QMetaObject::invokeMethod(
              owner, [owner] { owner->ServePendingRequests(); }, Qt::QueuedConnection);
        }) {}

  SiteItem* Item(int row) const {
    QTreeWidgetItem* item = owner->topLevelItem(row);
    return item && item->type() == kSiteItemType ? static_cast<SiteItem*>(item) : nullptr;
  }

  CSiteListCtrl* owner;
  GuiRequestQueue queue;
  AddressDelegate* delegate = nullptr;
};

CSiteListCtrl::CSiteListCtrl(QWidget* parent) : QTreeWidget(parent), m_impl(std::make_unique<Impl>(this)) {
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
      new AddressDelegate(this, [this](int row, const QString& text) { emit addressEdited(row, text); });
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
  setColumnCount(3);
  setHeaderLabels({QStringLiteral("Web Address"), QStringLiteral("#"), QStringLiteral("Status")});
  QHeaderView* head = header();
  head->setMinimumSectionSize(1);
  head->setStretchLastSection(false);
  head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  head->setSectionsMovable(true);
  head->resizeSection(kColumnAddress, 470);
  head->resizeSection(kColumnNumber, 1);
  head->resizeSection(kColumnStatus, 140);
  for (int column = 0; column < 3; ++column)
    headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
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

int CSiteListCtrl::RowCount() {
  return m_impl->queue.Call([this] { return topLevelItemCount(); }).value_or(-1);
}

SiteRow CSiteListCtrl::ReadRow(int row) {
  return m_impl->queue
      .Call([this, row] {
        const SiteItem* item = m_impl->Item(row);
        if (!item) return SiteRow{};
        return SiteRow{item->text(kColumnAddress).toStdString(), item->text(kColumnStatus).toStdString(),
                       item->fingerprint};
      })
      .value_or(SiteRow::Released());
}

bool CSiteListCtrl::SetStatus(int row, const std::string& expectedAddress, const std::string& status) {
  return m_impl->queue
      .Call([this, row, expectedAddress, status] {
        SiteItem* item = m_impl->Item(row);
        if (!item || item->text(kColumnAddress).toStdString() != expectedAddress) return false;
        item->setText(kColumnStatus, ToQt(status));
        return true;
      })
      .value_or(false);
}

int CSiteListCtrl::RewriteStatuses(const std::string& address, const StatusRule& rule) {
  // The rule is copied: a caller released at shutdown must not leave the UI
  // thread running a rule from its finished stack frame.
  return m_impl->queue
      .Call([this, address, rule] {
        int written = 0;
        for (int row = 0; row < topLevelItemCount(); ++row) {
          SiteItem* item = m_impl->Item(row);
          if (!item || item->text(kColumnAddress).toStdString() != address) continue;
          const std::optional<std::string> next = rule(item->text(kColumnStatus).toStdString());
          if (!next) continue;
          item->setText(kColumnStatus, ToQt(*next));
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
        auto* item = new SiteItem(fingerprint);
        item->setText(kColumnAddress, ToQt(address));
        item->setText(kColumnStatus, ToQt(status));
        addTopLevelItem(item);
        return topLevelItemCount() - 1;
      })
      .value_or(-1);
}

bool CSiteListCtrl::DeleteRow(int row) {
  return m_impl->queue
      .Call([this, row] {
        if (!m_impl->Item(row)) return false;
        delete takeTopLevelItem(row);
        return true;
      })
      .value_or(false);
}

std::string CSiteListCtrl::CellText(int row, int column) {
  return m_impl->queue
      .Call([this, row, column] {
        const SiteItem* item = m_impl->Item(row);
        if (!item || column < 0 || column >= columnCount()) return std::string();
        return item->text(column).toStdString();
      })
      .value_or(std::string());
}

bool CSiteListCtrl::SetCellText(int row, int column, const std::string& text) {
  return m_impl->queue
      .Call([this, row, column, text] {
        SiteItem* item = m_impl->Item(row);
        if (!item || column < 0 || column >= columnCount()) return false;
        item->setText(column, ToQt(text));
        return true;
      })
      .value_or(false);
}

std::vector<int> CSiteListCtrl::SelectedRows() {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : selectedItems()) {
    const int row = indexOfTopLevelItem(item);
    if (row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void CSiteListCtrl::StartAddressEdit(int row, const std::string& initialText) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  setFocus(Qt::OtherFocusReason);
  scrollToItem(item);
  const QModelIndex index = indexFromItem(item, kColumnAddress);
  if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr)) return;
  if (initialText.empty()) return;
  if (auto* line = qobject_cast<QLineEdit*>(indexWidget(index))) line->setText(ToQt(initialText));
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
  QTreeWidget::keyPressEvent(event);
}

bool CSiteListCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!index.isValid() || index.column() == kColumnAddress) return QTreeWidget::edit(index, trigger, event);
  // A key or a request of the program edits the row's address; a click
  // starts an edit only on the address itself.
  if (trigger == QAbstractItemView::EditKeyPressed || trigger == QAbstractItemView::AllEditTriggers)
    return QTreeWidget::edit(index.siblingAtColumn(kColumnAddress), trigger, event);
  return false;
}

}  // namespace rs
