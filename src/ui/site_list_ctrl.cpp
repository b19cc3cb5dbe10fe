#include "ui/site_list_ctrl.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/shell_open.h"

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
class AddressDelegate final : public QStyledItemDelegate {
 public:
  AddressDelegate(QObject* parent, std::function<void(int, const QString&)> onEdited)
      : QStyledItemDelegate(parent), m_onEdited(std::move(onEdited)) {}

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

// One operation of another thread, waiting to be carried out on the UI thread.
struct Request {
  std::function<void()> work;
  bool done = false;
};

// Shared with the waiting callers so that a caller released by the control's
// destruction never touches freed state.
struct Channel {
  std::mutex mutex;
  std::condition_variable served;  // a request was carried out, or the channel closed
  std::condition_variable queued;  // a request arrived, or the channel closed
  std::deque<std::shared_ptr<Request>> pending;
  bool closed = false;
};

}  // namespace

struct CSiteListCtrl::Impl {
  explicit Impl(CSiteListCtrl* owner) : owner(owner) {}

  bool OnUiThread() const { return std::this_thread::get_id() == uiThread; }

  // Runs the work on the UI thread and answers its result; the fallback when
  // the control is going away before the UI thread gets to it.
  template <typename Result, typename Work>
  Result Call(Result fallback, Work work) {
    if (OnUiThread()) return work();
    const std::shared_ptr<Channel> ch = channel;
    auto result = std::make_shared<std::optional<Result>>();
    auto request = std::make_shared<Request>();
    request->work = [work = std::move(work), result] { result->emplace(work()); };
    {
      std::lock_guard lock(ch->mutex);
      if (ch->closed) return fallback;
      ch->pending.push_back(request);
      // Posted under the lock: the destructor closes the channel under the
      // same lock before the object goes, so the post never meets a dead
      // receiver; a post that outlives it is dropped with the object.
      QMetaObject::invokeMethod(
          owner, [o = owner] { o->ServePendingRequests(); }, Qt::QueuedConnection);
    }
    ch->queued.notify_all();
    std::unique_lock lock(ch->mutex);
    ch->served.wait(lock, [&] { return request->done || ch->closed; });
    if (!request->done) return fallback;
    return std::move(**result);
  }

  void Close() {
    {
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
      channel->pending.clear();
    }
    channel->served.notify_all();
    channel->queued.notify_all();
  }

  SiteItem* Item(int row) const {
    QTreeWidgetItem* item = owner->topLevelItem(row);
    return item && item->type() == kSiteItemType ? static_cast<SiteItem*>(item) : nullptr;
  }

  CSiteListCtrl* owner;
  const std::thread::id uiThread = std::this_thread::get_id();
  const std::shared_ptr<Channel> channel = std::make_shared<Channel>();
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
  m_impl->Close();
}

void CSiteListCtrl::SetUp() {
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

  QPalette colours = palette();
  colours.setColor(QPalette::Base, QColor(230, 230, 230));
  colours.setColor(QPalette::Text, Qt::black);
  // The selection stays as visible when the list loses the focus.
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  setPalette(colours);

  QFont listFont(QStringLiteral("Tahoma"));
  listFont.setPixelSize(12);
  setFont(listFont);
}

void CSiteListCtrl::BeginShutdown() {
  m_impl->Close();
}

void CSiteListCtrl::ServePendingRequests() {
  if (!m_impl->OnUiThread()) return;
  Channel& ch = *m_impl->channel;
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(ch.mutex);
      if (ch.pending.empty()) return;
      request = std::move(ch.pending.front());
      ch.pending.pop_front();
    }
    request->work();
    {
      std::lock_guard lock(ch.mutex);
      request->done = true;
    }
    ch.served.notify_all();
  }
}

bool CSiteListCtrl::WaitForRequests(int timeoutMs) {
  Channel& ch = *m_impl->channel;
  std::unique_lock lock(ch.mutex);
  ch.queued.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                     [&] { return !ch.pending.empty() || ch.closed; });
  return !ch.pending.empty();
}

int CSiteListCtrl::RowCount() {
  return m_impl->Call(0, [this] { return topLevelItemCount(); });
}

SiteRow CSiteListCtrl::ReadRow(int row) {
  return m_impl->Call(SiteRow{}, [this, row] {
    const SiteItem* item = m_impl->Item(row);
    if (!item) return SiteRow{};
    return SiteRow{item->text(kColumnAddress).toStdString(), item->text(kColumnStatus).toStdString(),
                   item->fingerprint};
  });
}

bool CSiteListCtrl::SetStatus(int row, const std::string& expectedAddress, const std::string& status) {
  return m_impl->Call(false, [this, row, expectedAddress, status] {
    SiteItem* item = m_impl->Item(row);
    if (!item || item->text(kColumnAddress).toStdString() != expectedAddress) return false;
    item->setText(kColumnStatus, ToQt(status));
    return true;
  });
}

int CSiteListCtrl::RewriteStatuses(const std::string& address, const StatusRule& rule) {
  // The rule is copied: a caller released at shutdown must not leave the UI
  // thread running a rule from its finished stack frame.
  return m_impl->Call(0, [this, address, rule] {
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
  });
}

int CSiteListCtrl::AppendRow(const std::string& address, const std::string& status,
                             const SiteFingerprint& fingerprint) {
  return m_impl->Call(-1, [this, address, status, fingerprint] {
    auto* item = new SiteItem(fingerprint);
    item->setText(kColumnAddress, ToQt(address));
    item->setText(kColumnStatus, ToQt(status));
    addTopLevelItem(item);
    return topLevelItemCount() - 1;
  });
}

bool CSiteListCtrl::DeleteRow(int row) {
  return m_impl->Call(false, [this, row] {
    if (!m_impl->Item(row)) return false;
    delete takeTopLevelItem(row);
    return true;
  });
}

std::string CSiteListCtrl::CellText(int row, int column) {
  return m_impl->Call(std::string(), [this, row, column] {
    const SiteItem* item = m_impl->Item(row);
    if (!item || column < 0 || column >= columnCount()) return std::string();
    return item->text(column).toStdString();
  });
}

bool CSiteListCtrl::SetCellText(int row, int column, const std::string& text) {
  return m_impl->Call(false, [this, row, column, text] {
    SiteItem* item = m_impl->Item(row);
    if (!item || column < 0 || column >= columnCount()) return false;
    item->setText(column, ToQt(text));
    return true;
  });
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

void CSiteListCtrl::OpenAddress(const std::string& address) {
  OpenWithDesktop(address);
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
