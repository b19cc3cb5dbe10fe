#include "ui/browser_ctrl.h"

#include <QFont>
#include <QMetaObject>
#include <QTextBrowser>
#include <QThread>
#include <QUrl>

#include "promo/page_files.h"

namespace rs {

namespace {
constexpr std::string_view kFileScheme = "file://";
}  // namespace

CBrowserCtrl::CBrowserCtrl(QTextBrowser& browser, MessageBoxes& boxes) : m_browser(browser), m_boxes(boxes) {
  // Clicks are the program's to decide: the panel itself never follows one.
  m_browser.setOpenLinks(false);
  m_browser.setOpenExternalLinks(false);
  // Pages size their text relative to a browser's medium text of 12 points
  // (<FONT size=2> is 10 points there); relative to the dialog's small font
  // it would come out at a few pixels.
  QFont medium = m_browser.font();
  medium.setPointSizeF(kMediumTextPoints);
  m_browser.setFont(medium);
  connect(&m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const std::string target = url.toString().toStdString();
    if (IsWebAddress(target)) OpenInBrowser(target, true, m_boxes);
  });
}

void CBrowserCtrl::Navigate(const std::string& url) {
  if (url.rfind(kFileScheme, 0) != 0) return;
  m_shownPath = url.substr(kFileScheme.size());
  const QUrl source = QUrl::fromLocalFile(QString::fromStdString(m_shownPath));
  // The same file may hold a new page: load it again rather than keep the old one.
  if (m_browser.source() == source) {
    m_browser.reload();
  } else {
    m_browser.setSource(source);
  }
}

MessageAnswer CrossThreadMessageBoxes::Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                                            MessageAnswer defaultAnswer) {
  if (QThread::currentThread() == m_context.thread()) return m_boxes.Show(text, buttons, icon, defaultAnswer);
  MessageBoxes* boxes = &m_boxes;
  QMetaObject::invokeMethod(
      &m_context,
      [boxes, text, buttons, icon, defaultAnswer] { boxes->Show(text, buttons, icon, defaultAnswer); },
      Qt::QueuedConnection);
  return MessageAnswer::Ok;
}

}  // namespace rs
