#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// The settings record on its own, below the engine and the store: the check
// cycle reads it; the store's load and save (monitor_settings.h) fill and
// write it.

namespace rs {

// A text setting that the UI thread may replace while the check cycle reads
// it: readers always get a whole copy, never a half-written text.
class SettingText {
 public:
  SettingText() = default;
  explicit SettingText(std::string value) : m_value(std::move(value)) {}
  SettingText(const SettingText&) = delete;
  SettingText& operator=(const SettingText&) = delete;

  std::string Get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void Set(std::string value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }

 private:
  mutable std::mutex m_mutex;
  std::string m_value;
};

inline constexpr int32_t kDefaultParallelChecks = 16;
inline constexpr int32_t kMaxParallelChecks = 64;

// The number of checks at once that a stored value stands for: one outside
// 1 to 64 (only a hand edit stores one) counts as the default.
inline int32_t UsableParallelChecks(int32_t stored) {
  return stored >= 1 && stored <= kMaxParallelChecks ? stored : kDefaultParallelChecks;
}

// Every user setting. Numbers are read at their point of use from any
// thread; a flag is on when nonzero.
struct MonitorSettings {
  SettingText ProgramPath;
  std::atomic<int32_t> AlarmIfServerIsDown{0};
  std::atomic<int32_t> AlarmIfServerChanged{0};
  std::atomic<int32_t> CheckForChanges{0};
  std::atomic<int32_t> DialupMode{0};
  std::atomic<int32_t> Autorun{0};
  std::atomic<int32_t> ReadTerms{0};
  std::atomic<int32_t> UpdateInterval{10};
  SettingText UpdateMetric{"minutes"};
  std::atomic<int32_t> SendEmail{0};
  SettingText SmtpServer;
  SettingText EmailAddress;
  SettingText SenderEmail;
  // 0 the plain dialogue, 1 STARTTLS, 2 TLS from the first byte.
  std::atomic<int32_t> SmtpSecurity{0};
  // The mail login's name; empty for none. Its password is in the keyring.
  SettingText SmtpUser;
  // Host or host:port the outage test asks in place of a built-in reference
  // host; empty for the built-in one.
  SettingText ReferenceHost1;
  SettingText ReferenceHost2;
  // How many rows the check cycle checks at the same time; 1 checks one
  // after the other. The store and the dialog keep it within the bounds.
  std::atomic<int32_t> ParallelChecks{kDefaultParallelChecks};
  std::atomic<int32_t> ShowAdvert{1};  // never stored

  // "SendEmail" on and server, receiver and sender all given.
  bool MailConfigured() const {
    return SendEmail.load() != 0 && !SmtpServer.Get().empty() && !EmailAddress.Get().empty() &&
           !SenderEmail.Get().empty();
  }
};

}  // namespace rs
