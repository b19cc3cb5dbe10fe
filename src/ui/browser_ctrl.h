#pragma once

#include <QObject>
#include <QTextBrowser>
#include <QVariant>
#include <string>

#include "platform/message_box.h"
#include "promo/advert_page.h"

namespace rs {

// The panel's text browser. It reads no resource a page names but the page
// it was told to show and the image beside it: a page naming a FIFO,
// /dev/zero or any other local file gets nothing for it, so a broken or
// hostile advert can neither block the window nor read beyond the panel.
class CAdvertTextBrowser final : public QTextBrowser {
  Q_OBJECT

 public:
  explicit CAdvertTextBrowser(QWidget* parent = nullptr) : QTextBrowser(parent) {}

  // The only files read from now on, as local paths; empty for none.
  void SetServedFiles(const std::string& page, const std::string& image);
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  std::string m_page;
  std::string m_image;
};

// The advert panel's browser control over the window's text browser: it shows
// a local page and the advert image beside it, runs no script and loads
// nothing else, local or remote (a remote image in a page is not fetched). A
// link clicked in it opens in the user's browser when it is an http or https
// address; the panel stays where it is.
class CBrowserCtrl final : public QObject, public AdvertBrowser {
  Q_OBJECT

 public:
  // The size of a web browser's medium text, which <FONT size=3> is.
  static constexpr double kMediumTextPoints = 12;

  CBrowserCtrl(CAdvertTextBrowser& browser, MessageBoxes& boxes);

  // A "file://" address; anything else is not shown.
  void Navigate(const std::string& url) override;

 private:
  CAdvertTextBrowser& m_browser;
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
