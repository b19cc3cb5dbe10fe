/*
 * Compiles a call through AlertSink beside the tray alerts header.
 */
#include "alerts/tray_alerts.h"
#include "engine/alert_sink.h"

namespace rs {
void LayeringProbe(AlertSink& sink) {
  sink.SignalAlertEvent(AlertEvent::StopFlashEvent);
}
}  // namespace rs
