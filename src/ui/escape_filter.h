#pragma once

#include <QObject>

class QWidget;

namespace rs {

// Discards Escape for a window and every control in it, an edit box
// included, before any of them sees it: installed on the application, it
// comes before every widget's own handling. Removed when it goes.
class EscapeFilter final : public QObject {
 public:
  explicit EscapeFilter(QWidget& window);
  ~EscapeFilter() override;
  EscapeFilter(const EscapeFilter&) = delete;
  EscapeFilter& operator=(const EscapeFilter&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& m_window;
};

}  // namespace rs
