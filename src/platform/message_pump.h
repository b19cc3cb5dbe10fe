#pragma once

namespace rs {

// Lets a blocking operation on the UI thread (the SMTP dialogue) keep the
// window's events flowing while it waits.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Dispatches pending events and returns at once. Answers false once the
  // application is quitting, so that a waiting operation can give up.
  virtual bool PumpMessages() = 0;
};

// A pump with no window behind it: nothing to dispatch, never quitting.
class NullMessagePump final : public MessagePump {
 public:
  bool PumpMessages() override { return true; }
};

}  // namespace rs
