#pragma once

#include <QObject>

#include "platform/message_pump.h"

namespace rs {

// Keeps the window's events flowing while the UI thread waits inside a
// blocking operation. Answers false once the application is quitting or the
// exit path has begun, so that the waiting operation gives up.
class QtMessagePump final : public QObject, public MessagePump {
  Q_OBJECT

 public:
  explicit QtMessagePump(QObject* parent = nullptr);

  bool PumpMessages() override;
  // From now on PumpMessages answers false.
  void SetQuitting() { m_quitting = true; }
  bool quitting() const { return m_quitting; }

 private:
  bool m_quitting = false;
};

}  // namespace rs
