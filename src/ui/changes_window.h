#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "pagetext/page_text_store.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace rs {

// The "Changes" window: the last confirmed change of one site as a line
// diff, removed lines on red, added lines on green, unchanged runs folded to
// three lines of context with a count; the address and the times of both
// reads at the top. A site without kept texts says so instead.
class ChangesWindow final : public QDialog {
  Q_OBJECT

 public:
  // `openInBrowser` is what "Open in Browser" does with the address.
  ChangesWindow(const std::string& address, const std::optional<KeptPages>& pages,
                std::function<void(const std::string&)> openInBrowser, QWidget* parent = nullptr);

  QLabel* header() const { return m_header; }
  // One item per shown line, fold or notice.
  QListWidget* lines() const { return m_lines; }

  // The list's look of each kind of line.
  static QColor RemovedColour();
  static QColor AddedColour();

 private:
  void Fill(const KeptPages& pages);

  std::string m_address;
  QLabel* m_header = nullptr;
  QListWidget* m_lines = nullptr;
};

// Opens the window for the site's texts in the store, on top of `parent`;
// it deletes itself when closed.
ChangesWindow* ShowChangesWindow(PageTextStore& store, const std::string& address,
                                 std::function<void(const std::string&)> openInBrowser, QWidget* parent);

}  // namespace rs
