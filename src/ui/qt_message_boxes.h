#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace rs {

// What one message box showed (or would have shown).
struct ShownMessage {
  std::string caption;
  std::string text;
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::Information;
  MessageAnswer defaultAnswer = MessageAnswer::Ok;
};

// Modal Qt message boxes captioned with the application's name, for the UI
// thread. Tests queue the next answers instead of clicking: a box with a
// queued answer is never shown and answers at once.
class QtMessageBoxes final : public MessageBoxes {
 public:
  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer defaultAnswer = MessageAnswer::Ok) override;

  // The next box answers `answer` without being shown. `onShow`, when given,
  // runs at that moment with what the box would have shown, so a test can
  // look at the program's state at the time of the question.
  static void SetNextAnswer(MessageAnswer answer, std::function<void(const ShownMessage&)> onShow = {});
  // Drops the queued answers and the record of shown boxes.
  static void Reset();
  // Every box since the last Reset, queued answer or not, in order.
  static std::vector<ShownMessage> Shown();
};

}  // namespace rs
