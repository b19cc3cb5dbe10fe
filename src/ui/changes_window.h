#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pagetext/page_text_store.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace rs {

// The "Changes – ADDRESS" window: the last confirmed change of one site as
// a line diff, removed lines on red, added lines on green, unchanged runs
// folded to three lines of context with a count; the address and the times
// of both reads at the top. A site without kept texts says so instead, and
// a change of the markup alone says that. The diff is worked out on a
// thread of the pool while the window shows "Comparing…", and the lines go
// in a batch at a time, so that two large texts never hold up the UI
// thread; closing the window abandons both.
class ChangesWindow final : public QDialog {
  Q_OBJECT

 public:
  // `openInBrowser` is what "Open in Browser" does with the address.
  ChangesWindow(const std::string& address, const std::optional<KeptPages>& pages,
                std::function<void(const std::string&)> openInBrowser, QWidget* parent = nullptr);
  ~ChangesWindow() override;

  // Every line of the diff is in the list (at once when there is no diff).
  bool Compared() const { return m_compared; }

  QLabel* header() const { return m_header; }
  // One item per shown line, fold or notice.
  QListWidget* lines() const { return m_lines; }

  // The list's look of each kind of line.
  static QColor RemovedColour();
  static QColor AddedColour();

  // One line of the list, as the worker prepares it.
  struct Row {
    enum class Kind { Same, Removed, Added, Fold, Notice } kind = Kind::Same;
    QString text;
  };

 signals:
  // Compared() has become true.
  void compared();

 private:
  void StartComparing(const KeptPages& pages);
  void TakeRows(std::shared_ptr<const std::vector<Row>> rows);
  void AddBatch();
  void Finish();

  std::string m_address;
  QLabel* m_header = nullptr;
  QListWidget* m_lines = nullptr;
  bool m_compared = false;
  // Set when the window goes: the worker then stops where it is.
  std::shared_ptr<std::atomic<bool>> m_abandoned = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const std::vector<Row>> m_rows;
  std::size_t m_nextRow = 0;
};

// Opens the window for the site's texts in the store, on top of `parent`;
// it deletes itself when closed.
ChangesWindow* ShowChangesWindow(PageTextStore& store, const std::string& address,
                                 std::function<void(const std::string&)> openInBrowser, QWidget* parent);

}  // namespace rs
