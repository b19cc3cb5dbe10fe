#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace rs::test {

// Keeps every message box instead of showing it, and answers Ok.
class RecordingBoxes final : public MessageBoxes {
 public:
  struct Shown {
    std::string text;
    MessageButtons buttons;
    MessageIcon icon;
  };

  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer /*defaultAnswer*/) override {
    shown.push_back({text, buttons, icon});
    if (onShow) onShow();
    return MessageAnswer::Ok;
  }

  std::vector<Shown> shown;
  // Runs while the box is "open".
  std::function<void()> onShow;
};

}  // namespace rs::test
