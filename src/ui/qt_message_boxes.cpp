#include "ui/qt_message_boxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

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

int TitleWidth(const QWidget& window, const QString& title) {
  // The window manager draws the title in a font of its own, mostly a bold
  // one of about the application's size, beside its buttons and the icon.
  QFont font = window.font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.15);
  constexpr int kTitleBarControls = 140;
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarControls;
}

void KeepTitleWhole(QMessageBox& box) {
  // A short text makes a narrow box, whose title the window manager cuts
  // ("Ri... nel"); a row of the box's own grid as wide as the title keeps
  // the box wide enough.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(TitleWidth(box, box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

MessageAnswer QtMessageBoxes::Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                                   MessageAnswer defaultAnswer) {
  const bool yesNo = buttons == MessageButtons::YesNo;
  // The program's texts break lines with CR LF; a Qt label wants LF alone.
  QString shownText = QString::fromStdString(text);
  shownText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(ToQt(icon), QCoreApplication::applicationName(), shownText,
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setDefaultButton(ToQt(yesNo ? defaultAnswer : MessageAnswer::Ok));
  KeepTitleWhole(box);
  const int result = box.exec();
  if (!yesNo) return MessageAnswer::Ok;
  // Closing the box, Escape or the end of the application count as No.
  return result == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace rs
