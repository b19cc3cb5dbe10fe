#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"

namespace rs::test {

// Keeps every message box instead of showing it. A box takes the next queued
// answer, or Ok when none is queued.
class RecordingBoxes final : public MessageBoxes {
 public:
  struct Shown {
    std::string text;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::Information;
    MessageAnswer defaultAnswer = MessageAnswer::Ok;
    std::string caption;  // from `caption`, empty without it
  };

  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer defaultAnswer = MessageAnswer::Ok) override {
    const Shown box{text, buttons, icon, defaultAnswer, caption ? caption() : std::string()};
    shown.push_back(box);
    if (onShow) onShow();
    if (m_next.empty()) return MessageAnswer::Ok;
    const Answer next = std::move(m_next.front());
    m_next.pop_front();
    if (next.onShow) next.onShow(box);
    return next.answer;
  }

  // The next box answers `answer`; `onShow`, when given, runs at that moment
  // with what the box showed, so a test can look at the program's state at
  // the time of the question.
  void SetNextAnswer(MessageAnswer answer, std::function<void(const Shown&)> onShow = {}) {
    m_next.push_back({answer, std::move(onShow)});
  }
  // Drops the queued answers and the record of shown boxes.
  void Reset() {
    m_next.clear();
    shown.clear();
  }

  std::vector<Shown> shown;
  // Runs while any box is "open".
  std::function<void()> onShow;
  // The caption a box would carry (the application's name in the window's
  // tests).
  std::function<std::string()> caption;

 private:
  struct Answer {
    MessageAnswer answer;
    std::function<void(const Shown&)> onShow;
  };
  std::deque<Answer> m_next;
};

}  // namespace rs::test
