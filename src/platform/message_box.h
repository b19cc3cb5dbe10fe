#pragma once

#include <string>

namespace rs {

enum class MessageIcon { Error, Warning, Information, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Modal message boxes, captioned with the application's name. The core
// reaches the window side only through this interface, so tests can answer.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                             MessageAnswer defaultAnswer = MessageAnswer::Ok) = 0;
};

}  // namespace rs
