#pragma once

#include <string>

#include "platform/message_box.h"

class QMessageBox;
class QString;
class QWidget;

namespace rs {

// About how wide a title bar must be to show the window's title whole.
int TitleWidth(const QWidget& window, const QString& title);
// Makes the box at least that wide.
void KeepTitleWhole(QMessageBox& box);

// Modal Qt message boxes captioned with the application's name, for the UI
// thread.
class QtMessageBoxes final : public MessageBoxes {
 public:
  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer defaultAnswer = MessageAnswer::Ok) override;
};

}  // namespace rs
