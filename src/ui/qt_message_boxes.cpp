#include "ui/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace rs {

namespace {

struct NextAnswer {
  MessageAnswer answer;
  std::function<void(const ShownMessage&)> onShow;
};

struct Seam {
  std::mutex mutex;
  std::deque<NextAnswer> next;
  std::vector<ShownMessage> shown;
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Information: break;
  }
  return QMessageBox::Information;
}

QMessageBox::StandardButton ToQt(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Yes: return QMessageBox::Yes;
    case MessageAnswer::No: return QMessageBox::No;
    case MessageAnswer::Ok: break;
  }
  return QMessageBox::Ok;
}

}  // namespace

MessageAnswer QtMessageBoxes::Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                                   MessageAnswer defaultAnswer) {
  const ShownMessage message{QCoreApplication::applicationName().toStdString(), text, buttons, icon,
                             defaultAnswer};
  std::optional<NextAnswer> queued;
  {
    Seam& seam = TheSeam();
    std::lock_guard lock(seam.mutex);
    seam.shown.push_back(message);
    if (!seam.next.empty()) {
      queued = std::move(seam.next.front());
      seam.next.pop_front();
    }
  }
  if (queued) {
    if (queued->onShow) queued->onShow(message);
    return queued->answer;
  }

  const bool yesNo = buttons == MessageButtons::YesNo;
  // The program's texts break lines with CR LF; a Qt label wants LF alone.
  QString shownText = QString::fromStdString(text);
  shownText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(ToQt(icon), QString::fromStdString(message.caption), shownText,
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setDefaultButton(ToQt(yesNo ? defaultAnswer : MessageAnswer::Ok));
  const int result = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  // Closing the box, Escape or the end of the application count as No.
  return result == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void QtMessageBoxes::SetNextAnswer(MessageAnswer answer, std::function<void(const ShownMessage&)> onShow) {
  Seam& seam = TheSeam();
  std::lock_guard lock(seam.mutex);
  seam.next.push_back({answer, std::move(onShow)});
}

void QtMessageBoxes::Reset() {
  Seam& seam = TheSeam();
  std::lock_guard lock(seam.mutex);
  seam.next.clear();
  seam.shown.clear();
}

std::vector<ShownMessage> QtMessageBoxes::Shown() {
  Seam& seam = TheSeam();
  std::lock_guard lock(seam.mutex);
  return seam.shown;
}

}  // namespace rs
