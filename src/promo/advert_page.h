#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/private_temp_dir.h"
#include "promo/advert_download.h"
#include "promo/advert_state.h"

namespace rs {

class RegistryStore;

// The page files of the advert, inside the program's private temporary folder.
inline constexpr std::string_view kAdvertPageFileName = "RidgeSentinel_advert.html";
inline constexpr std::string_view kAdvertImageFileName = "RidgeSentinel_advertimg.jpg";
inline constexpr std::string_view kAdvertRedirectFileName = "RidgeSentinel_redirect.html";

inline constexpr std::string_view kAdvertTitlePlaceholder = "HTG_QJADVERT_TITLE";
inline constexpr std::string_view kAdvertImagePlaceholder = "HTG_QJADVERT_IMAGE";
inline constexpr std::string_view kAdvertTextPlaceholder = "HTG_QJADVERT_TEXT";
inline constexpr std::string_view kAdvertLinkPlaceholder = "HTG_QJADVERT_LINK";
// Relative to the page, which lies in the same folder as the image.
inline constexpr std::string_view kAdvertImageTag = "<BR><IMG SRC='RidgeSentinel_advertimg.jpg'>";

inline constexpr std::string_view kBuiltInAdvertTitle = "Get Your FREE Gift";
inline constexpr std::string_view kBuiltInAdvertText =
    "<BR><BR><P align=center><b>Please visit our site now to claim your FREE gift...</b></P>";
// After a download that brought no record, the next one waits this long: a
// maker's site that drips its answer would otherwise hold every pass of the
// check cycle for the download's whole time limit.
inline constexpr int64_t kAdvertRetryAfterFailureSeconds = 3600;
inline constexpr std::string_view kInitialisingPage =
    "<P align=center><FONT face=Verdana size=3><B><BR><BR><BR><BR><BR><BR><BR><BR><BR>Initialising - Please "
    "Wait</B></FONT></P>";

// The page around an advert: its title, image and text placeholders.
std::string AdvertPageTemplate();
// The page of an advert record: its title and text, with the record's link
// put in for the link placeholder and cut down to the markup an advert needs,
// and the image tag when the record has an image.
std::string ComposeAdvertPage(std::string_view title, std::string_view text, std::string_view link,
                              bool withImage);
// The built-in advert's link: the reseller's link, or the club site's page
// for reseller number n when there is none.
std::string BuiltInAdvertLink(const std::string& resellerLink, const std::string& clubSite, int n);
// The built-in advert's JPEG image, carried in the program.
std::span<const uint8_t> BuiltInAdvertImage();

// The browser control, as far as the advert needs it.
class AdvertBrowser {
 public:
  virtual ~AdvertBrowser() = default;
  // Shows a "file://" address of a local page.
  virtual void Navigate(const std::string& url) = 0;
};

struct AdvertPanelContext {
  RegistryStore* store = nullptr;
  // Only the time of day matters: the once-a-day rule counts UTC days.
  Clock* clock = &RealClock();
  // "Failed to write file %s"; called from the thread that builds the page.
  // Required.
  MessageBoxes* boxes = nullptr;
  // The folder of the page files; the program's when none is given.
  PrivateTempDir* tempDir = nullptr;
  AdvertSource source;
  // Scheme and host of the club web site, for the built-in advert's link.
  std::string clubSite;
  // The check cycle's online gate; always online when empty.
  std::function<bool()> isOnline;
};

// The advert's cache, download and page files, shared by the UI thread and
// the check cycle. Page builds of the two never overlap: each holds the
// advert's lock while it builds. A caller that must wait for it keeps its
// events flowing (the UI thread) or gives up on its stop (the check cycle),
// so the UI thread never blocks while the check cycle needs it.
class AdvertPanel {
 public:
  explicit AdvertPanel(AdvertPanelContext context);
  AdvertPanel(const AdvertPanel&) = delete;
  AdvertPanel& operator=(const AdvertPanel&) = delete;
  // Gives a download in the background up and waits for its worker.
  ~AdvertPanel();

  // The first call of a run builds the page (downloading when
  // firstAdvertLoadPending allows it and a download is due) and clears the
  // flag; every call then shows the page file, after waiting for a build of
  // the check cycle in progress.
  void ShowAdvertInBrowser(int n, AdvertBrowser& browser, const std::string& link,
                           std::atomic<bool>& firstAdvertLoadPending, const DownloadWait& wait);
  // Rebuilds the page files from the current advert (downloading first when
  // allowed and due). Without a browser, a run that brought no new advert
  // leaves the files as they are. True when the page files were written.
  bool RefreshAdvertPage(int n, AdvertBrowser* browser, const std::string& link, bool refreshAllowed,
                         const DownloadWait& wait);
  // The check cycle's refresh, which never waits for a download: one that is
  // due starts in the background and the call returns at once, leaving the
  // page files as they are; a later call, once it has ended, takes its
  // result and rebuilds the page as RefreshAdvertPage does. Nor does it wait
  // for a build of the UI thread that is downloading. `wait.giveUp` true
  // gives a download in the background up.
  bool RefreshAdvertPageInBackground(int n, const std::string& link, const DownloadWait& wait);
  // Loads the cache and, when allowed and due, downloads and caches a new
  // advert, showing the initialising page in the browser meanwhile (a
  // download in the background is waited for in the same way). True when a
  // new advert was downloaded and cached. A download is not due for
  // kAdvertRetryAfterFailureSeconds after one that failed or was given up.
  bool UpdateAdvert(int n, AdvertBrowser* browser, bool refreshAllowed, const DownloadWait& wait);
  bool ShowInitialisingPage(AdvertBrowser& browser);
  // Removes the three files and forgets their paths, and gives a download in
  // the background up; no page is written afterwards. A build in progress
  // removes them when it ends.
  void DeleteAdvertFiles();

  // The current advert's link; empty when it has none.
  std::string AdvertLink() const;
  std::string advertPagePath() const;
  std::string advertImagePath() const;
  // The program-wide redirect page path, which the first build sets.
  std::string redirectPagePath() const;

 private:
  class Hold;
  // Whether a build waits for a download or leaves it in the background.
  enum class DownloadMode { Wait, Background };
  // False when the lock is held by this thread already (a build pumping
  // events), or the wait gave up.
  bool Acquire(const DownloadWait& wait);
  bool TryAcquire();
  void Release();
  void Unlock();
  bool UpdateAdvertHeld(int n, AdvertBrowser* browser, bool refreshAllowed, const DownloadWait& wait,
                        DownloadMode mode);
  bool RefreshAdvertPageHeld(int n, AdvertBrowser* browser, const std::string& link, bool refreshAllowed,
                             const DownloadWait& wait, DownloadMode mode);
  bool ShowInitialisingPageHeld(AdvertBrowser& browser);
  void ChooseRedirectFile();
  void DeleteFilesHeld();
  // Writes `name` into the private folder and keeps the file written in
  // `slot` (a member path, set under the values' lock).
  bool WriteFile(std::string_view name, const void* bytes, size_t count, std::string& slot);

  AdvertPanelContext m_context;
  // Touched only by the holder of the lock.
  AdvertState m_state;
  // Clock seconds before which no download is tried; 0 for none.
  int64_t m_retryAfter = 0;
  // The download under way, started by a build that did not wait for it.
  std::unique_ptr<AdvertDownloadJob> m_download;
  bool m_filesChosen = false;

  std::mutex m_lockMutex;
  std::condition_variable m_lockReleased;
  bool m_held = false;
  std::thread::id m_holder;
  std::atomic<bool> m_closed{false};
  // The holder of the lock waits for a download.
  std::atomic<bool> m_waitingForDownload{false};

  // Written by the holder of the lock, read by anyone.
  mutable std::mutex m_valuesMutex;
  std::string m_advertPagePath;
  std::string m_advertImagePath;
  std::string m_link;
};

}  // namespace rs
