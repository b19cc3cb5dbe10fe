#include "promo/advert_page.h"

#include <chrono>

#include "promo/advert_cache.h"
#include "promo/advert_markup.h"
#include "promo/page_files.h"

namespace rs {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// A build waiting for another looks again this often (and pumps in between).
constexpr auto kLockPoll = std::chrono::milliseconds(50);

std::string FileUrl(const std::string& path) {
  return "file://" + path;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

}  // namespace

std::string AdvertPageTemplate() {
  std::string page =
      "<FONT face=Verdana><P align=center> <TABLE cellSpacing=0 cellPadding=0 width=550 align=center "
      "border=0> "
      "<TBODY> <TR> <TD align=middle> <TABLE> <TBODY> <TR> <TD> <DIV align=center><FONT size=2>Before using "
      "your software, please check out our latest offer...</FONT></DIV><STRONG><FONT color=#800080> <DIV "
      "align=center><BR></FONT></STRONG><BR><FONT color=#0000ff size=5><STRONG>";
  page += kAdvertTitlePlaceholder;
  page +=
      "</STRONG></FONT></DIV> <DIV align=center>&nbsp;</DIV> <DIV align=center><STRONG><FONT color=#c80000 "
      "size=5></FONT></STRONG>&nbsp;";
  page += kAdvertImagePlaceholder;
  page +=
      "</DIV> <P align=left> <TABLE style=\"WIDTH: 517px; HEIGHT: 22px\" cellSpacing=0 cellPadding=0 "
      "align=center border=0 removeborder> <TBODY> <TR> <TD><FONT size=2>";
  page += kAdvertTextPlaceholder;
  page +=
      "</FONT></TD></TR></TBODY></TABLE></P></TD></TR></TBODY></TABLE></TD></TR></TBODY></TABLE></P></FONT>";
  return page;
}

std::string ComposeAdvertPage(std::string_view title, std::string_view text, std::string_view link,
                              bool withImage) {
  // The link goes in before the markup is cut down to what an advert
  // needs, so that it cannot bring any markup of its own either.
  // The page's own placeholders in a value stand for nothing there.
  const auto markup = [&](std::string_view value) {
    return AdvertMarkup(FillPlaceholders(value, {{kAdvertLinkPlaceholder, link},
                                                 {kAdvertTitlePlaceholder, ""},
                                                 {kAdvertTextPlaceholder, ""},
                                                 {kAdvertImagePlaceholder, ""}}),
                        kAdvertImageFileName);
  };
  const std::string shownTitle = markup(title);
  const std::string shownText = markup(text);
  return FillPlaceholders(AdvertPageTemplate(),
                          {{kAdvertTitlePlaceholder, shownTitle},
                           {kAdvertTextPlaceholder, shownText},
                           {kAdvertImagePlaceholder, withImage ? kAdvertImageTag : ""}});
}

std::string BuiltInAdvertLink(const std::string& resellerLink, const std::string& clubSite, int n) {
  if (!resellerLink.empty()) return resellerLink;
  return clubSite + "/bronze/" + std::to_string(n) + ".html";
}

// Held for the length of a build; releasing it also removes the files when
// the exit path asked for that meanwhile.
class AdvertPanel::Hold {
 public:
  Hold(AdvertPanel& panel, const DownloadWait& wait) : m_panel(panel), m_held(panel.Acquire(wait)) {}
  ~Hold() {
    if (m_held) m_panel.Release();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  explicit operator bool() const { return m_held; }

 private:
  AdvertPanel& m_panel;
  const bool m_held;
};

AdvertPanel::AdvertPanel(AdvertPanelContext context) : m_context(std::move(context)) {
  if (!m_context.tempDir) m_context.tempDir = &ProgramTempDir();
}

AdvertPanel::~AdvertPanel() = default;

bool AdvertPanel::TryAcquire() {
  std::lock_guard lock(m_lockMutex);
  if (m_held) return false;
  m_held = true;
  m_holder = std::this_thread::get_id();
  return true;
}

bool AdvertPanel::Acquire(const DownloadWait& wait) {
  while (true) {
    {
      std::unique_lock lock(m_lockMutex);
      if (!m_held) {
        m_held = true;
        m_holder = std::this_thread::get_id();
        return true;
      }
      // A build on this thread is pumping events (a download on the UI
      // thread); waiting here would wait for ourselves.
      if (m_holder == std::this_thread::get_id()) return false;
      if (!wait.pump) m_lockReleased.wait_for(lock, kLockPoll);
    }
    if (wait.giveUp && wait.giveUp()) return false;
    if (wait.pump) {
      // The UI thread keeps serving the other build (its table operations
      // and messages) while it waits for it.
      if (!wait.pump->PumpMessages()) return false;
      std::unique_lock lock(m_lockMutex);
      if (m_held) m_lockReleased.wait_for(lock, kLockPoll);
    }
  }
}

void AdvertPanel::Unlock() {
  {
    std::lock_guard lock(m_lockMutex);
    m_held = false;
    m_holder = std::thread::id();
  }
  m_lockReleased.notify_all();
}

void AdvertPanel::Release() {
  Unlock();
  // DeleteAdvertFiles found the lock taken: the files go now. Its flag is
  // set before it tries the lock, so one of the two always removes them.
  if (m_closed.load() && TryAcquire()) {
    DeleteFilesHeld();
    Unlock();
  }
}

void AdvertPanel::ShowAdvertInBrowser(int n, AdvertBrowser& browser, const std::string& link,
                                      std::atomic<bool>& firstAdvertLoadPending, const DownloadWait& wait) {
  {
    // A build of the check cycle in progress is waited for (with events
    // flowing), so that the page shown is a whole one.
    const Hold hold(*this, wait);
    // A page whose folder has gone (and may be someone else's now) is built
    // again in the folder as it stands.
    if (hold && !m_context.tempDir->Holds(advertPagePath())) {
      RefreshAdvertPageHeld(n, &browser, link, firstAdvertLoadPending.load(), wait, DownloadMode::Wait);
      firstAdvertLoadPending = false;
    }
  }
  const std::string path = advertPagePath();
  if (!path.empty() && m_context.tempDir->Holds(path)) browser.Navigate(FileUrl(path));
}

bool AdvertPanel::RefreshAdvertPage(int n, AdvertBrowser* browser, const std::string& link,
                                    bool refreshAllowed, const DownloadWait& wait) {
  const Hold hold(*this, wait);
  if (!hold) return false;
  return RefreshAdvertPageHeld(n, browser, link, refreshAllowed, wait, DownloadMode::Wait);
}

bool AdvertPanel::RefreshAdvertPageInBackground(int n, const std::string& link, const DownloadWait& wait) {
  // A build of the UI thread that is downloading would hold the lock for
  // the download's length: this refresh is left to the next pass then.
  DownloadWait lockWait = wait;
  lockWait.giveUp = [&] { return m_waitingForDownload.load() || (wait.giveUp && wait.giveUp()); };
  const Hold hold(*this, lockWait);
  if (!hold) return false;
  return RefreshAdvertPageHeld(n, nullptr, link, true, wait, DownloadMode::Background);
}

bool AdvertPanel::RefreshAdvertPageHeld(int n, AdvertBrowser* browser, const std::string& link,
                                        bool refreshAllowed, const DownloadWait& wait, DownloadMode mode) {
  if (n < 0) n = 1;
  if (m_closed.load()) return false;
  if (!m_filesChosen) {
    ChooseRedirectFile();
    m_filesChosen = true;
  }
  const bool downloaded = UpdateAdvertHeld(n, browser, refreshAllowed, wait, mode);
  if (!browser && !downloaded) return false;
  // The exit path may have run while a download pumped events.
  if (m_closed.load()) return false;

  std::span<const uint8_t> image;
  std::string page;
  if (!m_state.title.empty() && !m_state.text.empty() && !m_state.link.empty()) {
    image = m_state.advertImage;
    page = ComposeAdvertPage(m_state.title, m_state.text, m_state.link, !image.empty());
  }
  // A record whose page would be too long for the panel is no advert to show.
  if (page.empty() || page.size() > kAdvertPageLimitBytes) {
    image = BuiltInAdvertImage();
    const std::string builtInLink = BuiltInAdvertLink(link, m_context.clubSite, n);
    page = FillPlaceholders(AdvertPageTemplate(), {{kAdvertTitlePlaceholder, kBuiltInAdvertTitle},
                                                   {kAdvertTextPlaceholder, kBuiltInAdvertText},
                                                   {kAdvertLinkPlaceholder, builtInLink},
                                                   {kAdvertImagePlaceholder, kAdvertImageTag}});
  }
  if (!image.empty() && !WriteFile(kAdvertImageFileName, image.data(), image.size(), m_advertImagePath))
    return false;
  if (!WriteFile(kAdvertPageFileName, page.data(), page.size(), m_advertPagePath)) return false;
  // The page finds the image beside it: when the folder was lost in between,
  // the image goes into the page's folder too.
  if (!image.empty() &&
      !m_context.tempDir->Holds(FolderOf(m_advertPagePath) + "/" + std::string(kAdvertImageFileName)))
    return WriteFile(kAdvertImageFileName, image.data(), image.size(), m_advertImagePath);
  return true;
}

bool AdvertPanel::UpdateAdvert(int n, AdvertBrowser* browser, bool refreshAllowed, const DownloadWait& wait) {
  const Hold hold(*this, wait);
  if (!hold) return false;
  return UpdateAdvertHeld(n, browser, refreshAllowed, wait, DownloadMode::Wait);
}

bool AdvertPanel::UpdateAdvertHeld(int n, AdvertBrowser* browser, bool refreshAllowed,
                                   const DownloadWait& wait, DownloadMode mode) {
  const auto publishLink = [this] {
    std::lock_guard lock(m_valuesMutex);
    m_link = m_state.link;
  };
  const AdvertCacheStamp stamp = LoadAdvertCache(*m_context.store, n, m_state);
  publishLink();
  if (!refreshAllowed) return false;
  // One for another reseller number is of no use here.
  if (m_download && m_download->n() != n) m_download.reset();
  if (!m_download) {
    if (m_context.isOnline && !m_context.isOnline()) return false;
    const int64_t now = m_context.clock->NowSeconds();
    if (stamp.force == 0 && stamp.lastDownload != 0 &&
        now / kSecondsPerDay == static_cast<int64_t>(stamp.lastDownload) / kSecondsPerDay)
      return false;
    if (now < m_retryAfter) return false;
    m_download = std::make_unique<AdvertDownloadJob>(m_context.source, n, m_state);
  }
  if (mode == DownloadMode::Background) {
    if (wait.giveUp && wait.giveUp()) {
      m_download->GiveUp();
    } else if (!m_download->Done()) {
      return false;
    }
  } else {
    if (browser) ShowInitialisingPageHeld(*browser);
    m_waitingForDownload = true;
    m_download->Wait(wait);
    m_waitingForDownload = false;
  }
  std::optional<AdvertState> next = m_download->TakeResult();
  m_download.reset();
  if (!next) {
    m_retryAfter = m_context.clock->NowSeconds() + kAdvertRetryAfterFailureSeconds;
    return false;
  }
  m_state = std::move(*next);
  SaveAdvertCache(*m_context.store, n, m_state, m_context.clock->NowSeconds());
  publishLink();
  return true;
}

bool AdvertPanel::ShowInitialisingPage(AdvertBrowser& browser) {
  const Hold hold(*this, DownloadWait{});
  if (!hold) return false;
  return ShowInitialisingPageHeld(browser);
}

bool AdvertPanel::ShowInitialisingPageHeld(AdvertBrowser& browser) {
  if (!WriteFile(kAdvertPageFileName, kInitialisingPage.data(), kInitialisingPage.size(), m_advertPagePath))
    return false;
  browser.Navigate(FileUrl(advertPagePath()));
  return true;
}

void AdvertPanel::ChooseRedirectFile() {
  // The promotion commands' redirect pages go to the advert's file from now
  // on; without a folder yet, its name is kept for the first write.
  const std::string redirect = m_context.tempDir->FilePath(kAdvertRedirectFileName);
  RedirectPagePath().Set(redirect.empty() ? std::string(kAdvertRedirectFileName) : redirect);
}

bool AdvertPanel::WriteFile(std::string_view name, const void* bytes, size_t count, std::string& slot) {
  if (m_closed.load()) return false;
  std::string written;
  if (!WritePageFile(*m_context.tempDir, name, bytes, count, *m_context.boxes, written)) return false;
  std::lock_guard lock(m_valuesMutex);
  slot = std::move(written);
  return true;
}

void AdvertPanel::DeleteAdvertFiles() {
  m_closed = true;
  if (!TryAcquire()) return;  // the build holding the lock removes them when it ends
  DeleteFilesHeld();
  Unlock();
}

void AdvertPanel::DeleteFilesHeld() {
  // Nothing of it is cached any more.
  m_download.reset();
  std::string paths[3];
  {
    std::lock_guard lock(m_valuesMutex);
    paths[0] = std::move(m_advertPagePath);
    paths[1] = std::move(m_advertImagePath);
    m_advertPagePath.clear();
    m_advertImagePath.clear();
  }
  paths[2] = RedirectPagePath().Get();
  RedirectPagePath().Set({});
  // Only files in the folder as it stands, which is still ours, go.
  for (const std::string& path : paths) DeletePageFile(path, *m_context.tempDir);
}

std::string AdvertPanel::AdvertLink() const {
  std::lock_guard lock(m_valuesMutex);
  return m_link;
}

std::string AdvertPanel::advertPagePath() const {
  std::lock_guard lock(m_valuesMutex);
  return m_advertPagePath;
}

std::string AdvertPanel::advertImagePath() const {
  std::lock_guard lock(m_valuesMutex);
  return m_advertImagePath;
}

std::string AdvertPanel::redirectPagePath() const {
  return RedirectPagePath().Get();
}

}  // namespace rs
