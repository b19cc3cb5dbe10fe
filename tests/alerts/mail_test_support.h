#pragma once

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_pump.h"
#include "recording_boxes.h"

namespace rs::test {

// The random part of every Message-ID in tests that compare whole mails.
inline std::string FixedMessageId() {
  return "m1";
}

// Counts its calls and answers what `answer` says (true when unset).
class CountingPump final : public MessagePump {
 public:
  bool PumpMessages() override {
    ++calls;
    return answer ? answer() : true;
  }

  int calls = 0;
  std::function<bool()> answer;
};

// True when a CR or an LF stands anywhere but in a CR LF pair.
inline bool HasBareLineEnd(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
  }
  return false;
}

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old, m_hadOld = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_hadOld) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string m_old;
  bool m_hadOld = false;
};

}  // namespace rs::test
