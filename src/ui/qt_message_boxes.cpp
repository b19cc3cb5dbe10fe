#include "ui/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace rs {

namespace {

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
  const bool yesNo = buttons == MessageButtons::YesNo;
  // The program's texts break lines with CR LF; a Qt label wants LF alone.
  QString shownText = QString::fromStdString(text);
  shownText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(ToQt(icon), QCoreApplication::applicationName(), shownText,
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setDefaultButton(ToQt(yesNo ? defaultAnswer : MessageAnswer::Ok));
  const int result = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  // Closing the box, Escape or the end of the application count as No.
  return result == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace rs
