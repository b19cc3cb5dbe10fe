#include "ui/browser_ctrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFont>
#include <QMetaObject>
#include <QTextBrowser>
#include <QThread>
#include <QUrl>
#include <cerrno>

#include "promo/page_files.h"

namespace rs {

namespace {

constexpr std::string_view kFileScheme = "file://";
// More than the largest page a record can make (its link put in for every
// placeholder its title and text carry); a longer file is not ours.
constexpr off_t kMaxServedFileBytes = 16 << 20;

// The whole of a regular file; empty for anything else. O_NONBLOCK keeps a
// FIFO put at the name from holding the open.
QByteArray ReadServedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  QByteArray bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxServedFileBytes) {
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype length = 0;
    while (length < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + length, static_cast<size_t>(bytes.size() - length));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += got;
    }
    bytes.truncate(length);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

void CAdvertTextBrowser::SetServedFiles(const std::string& page, const std::string& image) {
  const auto clean = [](const std::string& path) {
    return path.empty() ? path : QDir::cleanPath(QString::fromStdString(path)).toStdString();
  };
  m_page = clean(page);
  m_image = clean(image);
}

QVariant CAdvertTextBrowser::loadResource(int type, const QUrl& name) {
  // An empty answer, not a null one: on a null answer the document would
  // read the file itself.
  QVariant nothing = QVariant::fromValue(QByteArray());
  if (!name.isLocalFile()) return nothing;
  const std::string path = QDir::cleanPath(name.toLocalFile()).toStdString();
  const bool page = type == QTextDocument::HtmlResource || type == QTextDocument::UnknownResource;
  const bool served = (page && !m_page.empty() && path == m_page) ||
                      (type == QTextDocument::ImageResource && !m_image.empty() && path == m_image);
  if (!served) return nothing;
  return QVariant::fromValue(ReadServedFile(path));
}

CBrowserCtrl::CBrowserCtrl(CAdvertTextBrowser& browser, MessageBoxes& boxes)
    : m_browser(browser), m_boxes(boxes) {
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
  // The advert's image lies beside its page, under its own name.
  const std::string folder = m_shownPath.substr(0, m_shownPath.rfind('/') + 1);
  m_browser.SetServedFiles(m_shownPath, folder + std::string(kAdvertImageFileName));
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
