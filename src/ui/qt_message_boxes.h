#pragma once

#include <string>

#include "platform/message_box.h"

namespace rs {

// Modal Qt message boxes captioned with the application's name, for the UI
// thread.
class QtMessageBoxes final : public MessageBoxes {
 public:
  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer defaultAnswer = MessageAnswer::Ok) override;
};

}  // namespace rs
