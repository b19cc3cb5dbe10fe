#pragma once

#include <QObject>
#include <string>

#include "platform/message_box.h"
#include "promo/advert_page.h"

class QTextBrowser;

namespace rs {

// The advert panel's browser control over the window's QTextBrowser: it shows
// a local page and the images beside it, runs no script and loads nothing
// from the network (a remote image in a page is not fetched). A link clicked
// in it opens in the user's browser when it is an http or https address; the
// panel stays where it is.
class CBrowserCtrl final : public QObject, public AdvertBrowser {
  Q_OBJECT

 public:
  // The size of a web browser's medium text, which <FONT size=3> is.
  static constexpr double kMediumTextPoints = 12;

  CBrowserCtrl(QTextBrowser& browser, MessageBoxes& boxes);

  // A "file://" address; anything else is not shown.
  void Navigate(const std::string& url) override;
  // The local file shown last, empty before the first.
  std::string shownPath() const { return m_shownPath; }

 private:
  QTextBrowser& m_browser;
  MessageBoxes& m_boxes;
  std::string m_shownPath;
};

// Message boxes that the check cycle's thread may use too: a box asked for
// off the UI thread is shown later on the UI thread (the caller does not
// wait; the answer is Ok), never after `context` is gone.
class CrossThreadMessageBoxes final : public MessageBoxes {
 public:
  CrossThreadMessageBoxes(MessageBoxes& boxes, QObject& context) : m_boxes(boxes), m_context(context) {}
  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer defaultAnswer = MessageAnswer::Ok) override;

 private:
  MessageBoxes& m_boxes;
  QObject& m_context;
};

}  // namespace rs
