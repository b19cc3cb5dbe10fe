#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/site_list.h"
#include "settings/settings_record.h"

namespace rs {

class RegistryStore;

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

// The main window's size and the position of its frame, as the last run
// left them.
struct WindowPlacement {
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// The stored placement; none when the store holds none (or no usable size).
std::optional<WindowPlacement> LoadWindowPlacement(RegistryStore& store);
// Writes the four values in one transaction.
StoreSaveResult SaveWindowPlacement(RegistryStore& store, const WindowPlacement& placement);

// What this run knows the store's site keys to hold: for each "Site%d"
// position, a digest of the row as a load reads it back, and "NumSites".
// A save through it writes only the rows whose stored form would change, so
// that saving a long list costs what changed in it, not its length. Kept
// beside the store for the whole run; every load and save of the list in
// the run goes through the same one. The saves it serves wait for each
// other.
class StoredSiteImage {
 public:
  StoredSiteImage() = default;
  StoredSiteImage(const StoredSiteImage&) = delete;
  StoredSiteImage& operator=(const StoredSiteImage&) = delete;

 private:
  friend StoreLoadResult LoadSettings(RegistryStore&, MonitorSettings&, SiteList&, StoredSiteImage*);
  friend StoreSaveResult SaveSites(RegistryStore&, SiteList&, StoredSiteImage*, const std::atomic<bool>*);

  std::mutex m_saving;
  // Per position; kUnknown where the key's content is not known.
  std::vector<uint64_t> m_digests;
  std::optional<uint32_t> m_count;
};

// Fills the record and appends one row per stored site to the (empty) list.
// When the store cannot be read, the record and the list stay as they are
// and the store refuses every write from then on, so that nothing of this
// run is written over what it holds. With an image, it learns what the
// store holds.
StoreLoadResult LoadSettings(RegistryStore& store, MonitorSettings& settings, SiteList& list,
                             StoredSiteImage* image = nullptr);
// Writes the settings values, all or none; never "NumSites".
StoreSaveResult SaveSettings(RegistryStore& store, const MonitorSettings& settings);
// Writes every row, as the list held them at one moment, and then
// "NumSites", all in one transaction. With an image, only the rows whose
// values differ from what the image knows their keys to hold, and
// "NumSites" when it changes. Once `abandon` is set the save ends soon,
// failed, and stores nothing.
StoreSaveResult SaveSites(RegistryStore& store, SiteList& list, StoredSiteImage* image = nullptr,
                          const std::atomic<bool>* abandon = nullptr);
// Stores `count` new rows after the `first` rows that the store's list
// holds (saved as SaveSites saves them), row i as `rowAt(i)` gives it, in
// transactions of a few thousand rows, each with its "NumSites": a long
// import then needs neither a row of the list nor a transaction's cache of
// its length in memory. A failure keeps the rows stored before it;
// `stored` tells how many there are.
StoreSaveResult AppendSites(RegistryStore& store, int first, int count,
                            const std::function<SiteListRow(int)>& rowAt, int& stored);

}  // namespace rs
