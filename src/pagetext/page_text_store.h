#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/site_table.h"
#include "platform/clock.h"

namespace rs {

// One kept text: the page's readable text, when it was read and the
// fingerprint of that read.
struct KeptText {
  std::string text;
  int64_t readSeconds = 0;
  SiteFingerprint fingerprint;

  friend bool operator==(const KeptText&, const KeptText&) = default;
};

// What is kept of one site: the text the next change is measured against,
// and, after a confirmed change, the text after it (base is then the text
// before it).
struct KeptPages {
  std::string address;
  KeptText base;
  std::optional<KeptText> changed;
};

// The page texts of the sites, one file per site in
// CACHE/ridge-sentinel/pages (CACHE being $XDG_CACHE_HOME or ~/.cache),
// named by a hash of the address. The two folders are 0700 and the files
// 0600; each folder is opened without following a link and must belong to
// the user, and each file is written whole (temporary file, rename; no
// fsync, as befits a cache: a file a crash left short is no text) and read
// without following a link, so a link planted at any of them is refused.
// Only the texts live here: losing the folder loses the diffs, never a
// status or a site. Thread-safe; KeepSoon's keeps are done on a thread of
// the store's own, which its destructor ends once they are all done.
// Another process may read while this one writes, since a file is only
// ever replaced whole.
class PageTextStore {
 public:
  // `cacheHome` is the user's cache folder (UserCacheHome() in the program).
  PageTextStore(std::filesystem::path cacheHome, Clock& clock);
  ~PageTextStore();
  PageTextStore(const PageTextStore&) = delete;
  PageTextStore& operator=(const PageTextStore&) = delete;

  // A read of the site was stored with a fingerprint other than the one
  // before (the check cycle's hook). A confirmed change keeps the latest
  // text as the one before the change beside the new one; any other read
  // (the first one, or a change taken as a good read) makes the new text
  // the base, unless a change is kept: that stays until Rebase or Drop.
  // Nothing is written when the kept text already has that fingerprint.
  // `contentType` is the answer's Content-Type, which may name the page's
  // charset. False when the text could not be written.
  bool Keep(const std::string& address, const SiteFingerprint& fingerprint, std::string_view body,
            bool confirmedChange, std::string_view contentType = {});
  // Keep, done on the store's own thread a moment later, so that the check
  // cycle need not wait for the parse and the write: the body is copied
  // into a queue of bounded size (a caller waits while it is full), and a
  // body too large to copy is kept at once. The read's time is taken now.
  // Every other operation first waits for what is queued, so each of them
  // sees the texts as if the keep had been done at once.
  void KeepSoon(const std::string& address, const SiteFingerprint& fingerprint, std::string_view body,
                bool confirmedChange, std::string_view contentType = {});
  // The texts of a site; nothing when none are kept (or the file is not
  // one of ours).
  std::optional<KeptPages> Read(const std::string& address);
  // The status was cleared: the text after the change becomes the base.
  void Rebase(const std::string& address);
  // The row was edited to another address or deleted: both texts go.
  void Drop(const std::string& address);

  // The file name of a site's texts.
  static std::string FileName(const std::string& address);
  // The folder the files live in.
  std::filesystem::path Folder() const;

  // The file's bytes for the texts, and the texts from a file's bytes.
  static std::string Serialize(const KeptPages& pages);
  static std::optional<KeptPages> Parse(std::string_view bytes);

 private:
  // A descriptor of the pages folder, made when `make` is set; -1 when it
  // cannot be had (or something other than a private folder of ours stands
  // in its place).
  int OpenFolder(bool make) const;
  std::optional<KeptPages> ReadLocked(int folder, const std::string& address) const;
  bool WriteLocked(int folder, const KeptPages& pages);
  // A keep waiting in the queue.
  struct QueuedKeep {
    std::string address;
    SiteFingerprint fingerprint;
    std::string body;
    std::string contentType;
    bool confirmedChange = false;
    int64_t readSeconds = 0;
  };
  // Keep's work, under m_mutex; false when the text could not be written.
  bool KeepNow(const std::string& address, const SiteFingerprint& fingerprint, std::string_view body,
               bool confirmedChange, std::string_view contentType, int64_t readSeconds);
  bool KeepLocked(int folder, const std::string& address, const SiteFingerprint& fingerprint,
                  std::string_view body, bool confirmedChange, std::string_view contentType,
                  int64_t readSeconds);
  // Waits until the queue is empty and its last keep done.
  void WaitForQueue();
  void RunQueue();

  const std::filesystem::path m_cacheHome;
  Clock& m_clock;
  std::mutex m_mutex;
  uint64_t m_writes = 0;
  // The folder as Keep last opened it, kept open between the reads of a
  // pass; opened afresh when a write in it fails (the cache was cleared).
  int m_keepFolder = -1;

  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<QueuedKeep> m_queue;
  std::size_t m_queuedBytes = 0;
  bool m_keeping = false;  // the thread is doing a keep it took out
  bool m_stopping = false;
  std::thread m_thread;  // started by the first KeepSoon
};

}  // namespace rs
