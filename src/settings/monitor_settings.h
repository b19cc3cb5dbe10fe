#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/site_list.h"

namespace rs {

class RegistryStore;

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
  std::atomic<int32_t> ShowAdvert{1};  // never stored

  // "SendEmail" on and server, receiver and sender all given.
  bool MailConfigured() const {
    return SendEmail.load() != 0 && !SmtpServer.Get().empty() && !EmailAddress.Get().empty() &&
           !SenderEmail.Get().empty();
  }
};

// The application's root key in the store; it never follows the branding.
inline constexpr const char* kRegistryRoot = "software\\OrchardGateworks\\Ridge Sentinel";

// What the start-up found in the store, for the window to tell the user.
struct StoreLoadResult {
  enum class Kind {
    Loaded,      // settings and sites as stored (nothing stored on a first run)
    Replaced,    // the stored list could not be read: the damaged file was set aside
    Unreadable,  // the store cannot be opened or read: defaults, no sites, no saves
  };
  Kind kind = Kind::Loaded;
  std::filesystem::path file;
  // Unreadable: why, in words.
  std::string reason;
  // Replaced: where the damaged copy was kept.
  std::filesystem::path movedAside;
};

// How a save went.
struct StoreSaveResult {
  enum class Kind {
    Saved,
    Failed,   // nothing of this save is stored
    Refused,  // the store takes no writes in this run (it could not be read)
  };
  Kind kind = Kind::Saved;
  std::filesystem::path file;
  // Failed: why, in words.
  std::string reason;
};

// Fills the record and appends one row per stored site to the (empty) list.
// When the store cannot be read, the record and the list stay as they are
// and the store refuses every write from then on, so that nothing of this
// run is written over what it holds.
StoreLoadResult LoadSettings(RegistryStore& store, MonitorSettings& settings, SiteList& list);
// Writes the settings values, all or none; never "NumSites".
StoreSaveResult SaveSettings(RegistryStore& store, const MonitorSettings& settings);
// Writes every row, as the list held them at one moment, and then
// "NumSites", all in one transaction.
StoreSaveResult SaveSites(RegistryStore& store, SiteList& list);

}  // namespace rs
