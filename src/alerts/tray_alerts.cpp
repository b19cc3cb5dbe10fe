#include "alerts/tray_alerts.h"

#include <system_error>
#include <utility>

namespace rs {

std::string CutText(const std::string& text, size_t limit) {
  // Counted in characters of the UTF-8 text, so that a cut never splits one.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u;
    if (continuation) continue;
    if (characters == limit) return text.substr(0, i);
    ++characters;
  }
  return text;
}

TrayNotice ComposeTrayNotice(const std::string& productTitle, const std::string& lead,
                             const std::string& detail, int seconds, bool isError) {
  TrayNotice notice;
  notice.tip = CutText(productTitle, kNoticeTipLimit);
  notice.title = CutText(productTitle + kBalloonTitleSuffix, kBalloonTitleLimit);
  notice.text = CutText("\n" + lead + "\n\n" + detail, kBalloonTextLimit);
  notice.timeoutMs = seconds * 1000;
  notice.isError = isError;
  notice.lead = lead;
  notice.detail = detail;
  return notice;
}

TrayAlerts::TrayAlerts(TrayShell& shell, DesktopNotifier& notifier, Clock& clock, std::string productTitle)
    : m_shell(shell), m_notifier(notifier), m_clock(clock), m_productTitle(std::move(productTitle)) {}

TrayAlerts::~TrayAlerts() {
  if (!m_flashThread.joinable()) return;
  m_quit = true;
  SignalAlertEvent(AlertEvent::StopFlashEvent);
  m_flashThread.join();
}

bool TrayAlerts::StartFlashThread() {
  if (m_flashThread.joinable()) return false;
  // Cleared before the thread exists, so that a thread ending at once
  // cannot have its end overwritten.
  m_flashThreadEnded = false;
  try {
    m_flashThread = std::thread([this] { FlashThread(); });
  } catch (const std::system_error&) {
    // Nothing blinks, and the exit path does not wait for the thread.
    m_flashThreadEnded = true;
    return false;
  }
  return true;
}

void TrayAlerts::FlashThread() {
  int phase = 0;
  while (!m_quit.load() && !m_stopGiven.load()) {
    const int which = m_clock.WaitForEvents(m_waitOrder, kFlashIdleWaitMs);
    if (which < 0 || m_quit.load()) continue;
    ManualResetEvent* event = m_waitOrder[static_cast<size_t>(which)];
    if (event == &StopFlashEvent) break;
    if (event == &RestoreIconEvent) {
      // Putting the normal image back is done once: left set, the event
      // would wake the thread every step for the rest of the run. Reset
      // before the change, so that a restore asked for meanwhile is not lost.
      RestoreIconEvent.Reset();
      ChangeTrayIcon(kIdTrayIcon);
    } else {
      // The phase runs on across blinks, so a new alert may start on either image.
      phase = (phase + 1) % 2;
      ChangeTrayIcon(phase == 1 ? kIdBlankIcon : kIdTrayIcon);
    }
    // A stop ends the step's pause early, so that the exit path's wait is
    // not held up by a blink in progress; not while the server-down event,
    // which comes before it in the order, is set too and would win again.
    ManualResetEvent* const stop[] = {&StopFlashEvent};
    if (DownFlashEvent.IsSet() && !m_stopGiven.load())
      m_clock.Pause(kFlashStepMs);
    else
      m_clock.WaitForEvents(stop, kFlashStepMs);
  }
  m_flashThreadEnded = true;
}

bool TrayAlerts::SetTrayIcon(TrayOp op) {
  m_bInTray = op == TrayOp::Add;
  if (op == TrayOp::Add) return m_shell.AddIcon(kIdTrayIcon, CutText(m_productTitle, kTipLimit));
  return m_shell.RemoveIcon();
}

bool TrayAlerts::ChangeTrayIcon(uint32_t iconId) {
  if (!m_bInTray.load()) return true;
  return m_shell.ModifyIcon(static_cast<int>(iconId & 0xFFFFu), CutText(m_productTitle, kTipLimit));
}

void TrayAlerts::ShowTrayNotice(const std::string& lead, const std::string& detail, int seconds,
                                bool isError) {
  const TrayNotice notice = ComposeTrayNotice(m_productTitle, lead, detail, seconds, isError);
  // Without a notification area the notice would be lost, and the window
  // sits minimised on the task bar: the desktop's notification service
  // shows it instead.
  if (m_minimizedWithoutTray.load()) {
    m_notifier.Notify(notice);
    return;
  }
  m_shell.ShowNotice(notice);
}

void TrayAlerts::ShowNoticeWherever(const std::string& lead, const std::string& detail, int seconds,
                                    bool isError) {
  if (m_bInTray.load()) {
    m_shell.ShowNotice(ComposeTrayNotice(m_productTitle, lead, detail, seconds, isError));
    return;
  }
  m_notifier.Notify(ComposeTrayNotice(m_productTitle, lead, detail, seconds, isError));
}

void TrayAlerts::SignalAlertEvent(AlertEvent event) {
  // Once the blink is told to stop (the exit), a late alert of the check
  // cycle must neither reset the stop nor start a blink the thread would
  // take before it.
  if (event == AlertEvent::StopFlashEvent) m_stopGiven = true;
  ResetAlertEvents();
  if (m_stopGiven.load()) {
    StopFlashEvent.Set();
    return;
  }
  if (!m_bInTray.load() && (event == AlertEvent::DownFlashEvent || event == AlertEvent::ChangedFlashEvent))
    return;
  Event(event).Set();
}

void TrayAlerts::ResetAlertEvents() {
  for (ManualResetEvent* event : m_waitOrder)
    if (event != &StopFlashEvent || !m_stopGiven.load()) event->Reset();
}

void TrayAlerts::SetAlertEvent(AlertEvent event) {
  Event(event).Set();
}

bool TrayAlerts::IsEventSet(AlertEvent event) const {
  return Event(event).IsSet();
}

ManualResetEvent& TrayAlerts::Event(AlertEvent event) {
  return const_cast<ManualResetEvent&>(std::as_const(*this).Event(event));
}

const ManualResetEvent& TrayAlerts::Event(AlertEvent event) const {
  switch (event) {
    case AlertEvent::DownFlashEvent: return DownFlashEvent;
    case AlertEvent::StopFlashEvent: return StopFlashEvent;
    case AlertEvent::ChangedFlashEvent: return ChangedFlashEvent;
    case AlertEvent::RestoreIconEvent: return RestoreIconEvent;
  }
  return RestoreIconEvent;
}

}  // namespace rs
