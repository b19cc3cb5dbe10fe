#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/alert_sink.h"
#include "platform/clock.h"
#include "platform/manual_reset_event.h"

namespace rs {

// The notification-area icon: its id (also the normal image), the blank
// image of the blink.
inline constexpr int kIdTrayIcon = 157;
inline constexpr int kIdBlankIcon = 183;

// The icon's popup menu: submenu "Popup menu" with "Show" and "Exit".
inline constexpr const char* kTrayMenuTitle = "Popup menu";
inline constexpr int ID_POPUP_SHOW = 32773;
inline constexpr int ID_POPUP_EXIT = 32774;
inline constexpr const char* kPopupShowText = "Show";
inline constexpr const char* kPopupExitText = "Exit";

// The notice of a server-down report that could not be sent.
inline constexpr const char* kLeadMailFailed = "The report could not be mailed:";
inline constexpr int kMailNoticeSeconds = 30;

// One step of the blink: each image stays this long.
inline constexpr uint32_t kFlashStepMs = 500;
// The blink thread's wait has no time-out; it is taken in steps this long,
// which on the real clock end as soon as an event is set.
inline constexpr uint32_t kFlashIdleWaitMs = 60'000;

// Lengths of the shell's text fields; longer texts are cut.
inline constexpr size_t kTipLimit = 63;
inline constexpr size_t kNoticeTipLimit = 127;
inline constexpr size_t kBalloonTitleLimit = 63;
inline constexpr size_t kBalloonTextLimit = 255;
inline constexpr const char* kBalloonTitleSuffix = " Alert";

enum class TrayOp { Add, Remove };

// A balloon notice as the shell gets it, texts already cut.
struct TrayNotice {
  std::string tip;
  std::string title;
  std::string text;
  int timeoutMs = 0;
  // An outage (shown with the warning icon); otherwise news, such as a
  // changed page (the information icon).
  bool isError = false;
  // What the notice tells of, uncut (the status's lead and the site's
  // address or the host), so that a click on it can lead there.
  std::string lead;
  std::string detail;
  friend bool operator==(const TrayNotice&, const TrayNotice&) = default;
};

// The first `limit` characters of the UTF-8 text.
std::string CutText(const std::string& text, size_t limit);
TrayNotice ComposeTrayNotice(const std::string& productTitle, const std::string& lead,
                             const std::string& detail, int seconds, bool isError);

// The desktop's side of the icon. Every call may come from any thread and
// never blocks; from another thread than the shell's own the answer is
// whether the request was handed on.
class TrayShell {
 public:
  virtual ~TrayShell() = default;
  virtual bool AddIcon(int imageId, const std::string& tip) = 0;
  virtual bool RemoveIcon() = 0;
  // Refused (false) when the icon is not present.
  virtual bool ModifyIcon(int imageId, const std::string& tip) = 0;
  // Refused (false) when the icon is not present.
  virtual bool ShowNotice(const TrayNotice& notice) = 0;
};

// The desktop's notification service, for a desktop without a notification
// area. Any thread, never blocks.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void Notify(const TrayNotice& notice) = 0;
};

// The icon's state, the four blink events and the blink thread.
class TrayAlerts {
 public:
  TrayAlerts(TrayShell& shell, DesktopNotifier& notifier, Clock& clock, std::string productTitle);
  // Ends the blink thread if it still runs (a stop that cannot be undone).
  ~TrayAlerts();
  TrayAlerts(const TrayAlerts&) = delete;
  TrayAlerts& operator=(const TrayAlerts&) = delete;

  // Starts FlashThread; FlashThreadEnded turns false once it runs.
  bool StartFlashThread();

  bool SetTrayIcon(TrayOp op);
  // Only the low 16 bits of the id are used. Nothing (true) while not in the tray.
  bool ChangeTrayIcon(uint32_t iconId);
  void ShowTrayNotice(const std::string& lead, const std::string& detail, int seconds, bool isError);
  // As ShowTrayNotice, but while the icon is not in the tray (the window is
  // shown) the desktop's notification service shows it instead of nothing.
  void ShowNoticeWherever(const std::string& lead, const std::string& detail, int seconds, bool isError);
  // Resets the events, then sets the one given; after a stop only the stop
  // stays set.
  void SignalAlertEvent(AlertEvent event);
  void ResetAlertEvents();
  // Sets one event as it is, without resetting the others.
  void SetAlertEvent(AlertEvent event);

  // The window is minimised on the task bar in place of the missing
  // notification area: notices go to the desktop's notification service.
  void SetMinimizedWithoutTray(bool minimized) { m_minimizedWithoutTray = minimized; }
  bool MinimizedWithoutTray() const { return m_minimizedWithoutTray.load(); }

  bool InTray() const { return m_bInTray.load(); }
  bool FlashThreadEnded() const { return m_flashThreadEnded.load(); }
  bool IsEventSet(AlertEvent event) const;
  const std::string& productTitle() const { return m_productTitle; }

 private:
  ManualResetEvent& Event(AlertEvent event);
  const ManualResetEvent& Event(AlertEvent event) const;
  void FlashThread();

  TrayShell& m_shell;
  DesktopNotifier& m_notifier;
  Clock& m_clock;
  const std::string m_productTitle;

  // Written by the UI thread, read by the check cycle and the blink thread.
  std::atomic<bool> m_bInTray{false};
  std::atomic<bool> m_minimizedWithoutTray{false};

  ManualResetEvent DownFlashEvent;
  ManualResetEvent StopFlashEvent;
  ManualResetEvent ChangedFlashEvent;
  ManualResetEvent RestoreIconEvent;
  // The blink thread's wait order: the first set one wins.
  const std::array<ManualResetEvent*, 4> m_waitOrder{&DownFlashEvent, &StopFlashEvent, &ChangedFlashEvent,
                                                     &RestoreIconEvent};

  std::atomic<bool> m_flashThreadEnded{true};
  // Set only by the destructor.
  std::atomic<bool> m_quit{false};
  // The stop was asked: it is final, no later signal resets it.
  std::atomic<bool> m_stopGiven{false};
  std::thread m_flashThread;
};

}  // namespace rs
