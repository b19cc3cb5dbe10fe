#include "pagetext/page_text_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "pagetext/page_text.h"
#include "platform/file_write.h"
#include "platform/user_folders.h"

namespace rs {
namespace {

constexpr std::string_view kMagic = "ridge-sentinel page texts 1\n";
constexpr const char* kProgramFolder = "ridge-sentinel";
constexpr const char* kPagesFolder = "pages";
// Bodies up to this size are copied into the queue of KeepSoon, which
// holds at most kQueueBytes of them.
constexpr std::size_t kQueuedBodyLimit = std::size_t{256} * 1024;
constexpr std::size_t kQueueBytes = std::size_t{4} * 1024 * 1024;
// Two texts at their limit, the address and the header lines.
constexpr std::size_t kMaxFileBytes = 2 * kPageTextLimit + std::size_t{64} * 1024;

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

std::optional<std::string> ReadAll(int fd, std::size_t cap) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > cap) return std::nullopt;
  }
}

// Reads the fields of the file one by one; any fault makes it unreadable.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_rest(bytes) {}

  bool Literal(std::string_view text) {
    if (m_rest.substr(0, text.size()) != text) return Fail();
    m_rest.remove_prefix(text.size());
    return true;
  }
  template <typename Number>
  bool Value(Number& value, char after) {
    const auto [end, error] = std::from_chars(m_rest.data(), m_rest.data() + m_rest.size(), value);
    if (error != std::errc() || end == m_rest.data()) return Fail();
    m_rest.remove_prefix(static_cast<std::size_t>(end - m_rest.data()));
    return Literal(std::string_view(&after, 1));
  }
  bool Bytes(std::size_t count, std::string& out) {
    if (m_rest.size() < count) return Fail();
    out.assign(m_rest.substr(0, count));
    m_rest.remove_prefix(count);
    return Literal("\n");
  }
  bool AtEnd() const { return m_ok && m_rest.empty(); }
  bool ok() const { return m_ok; }

 private:
  bool Fail() {
    m_ok = false;
    return false;
  }
  std::string_view m_rest;
  bool m_ok = true;
};

void WriteText(std::string& out, std::string_view label, const KeptText& kept) {
  const SiteFingerprint& f = kept.fingerprint;
  out += label;
  out += ' ' + std::to_string(kept.readSeconds) + ' ' + std::to_string(f.C1) + ' ' + std::to_string(f.C2) +
         ' ' + std::to_string(f.C3) + ' ' + std::to_string(f.C4) + ' ' + std::to_string(kept.text.size()) +
         '\n';
  out += kept.text;
  out += '\n';
}

bool ReadText(Reader& in, std::string_view label, KeptText& kept) {
  std::size_t size = 0;
  SiteFingerprint& f = kept.fingerprint;
  return in.Literal(label) && in.Literal(" ") && in.Value(kept.readSeconds, ' ') && in.Value(f.C1, ' ') &&
         in.Value(f.C2, ' ') && in.Value(f.C3, ' ') && in.Value(f.C4, ' ') && in.Value(size, '\n') &&
         size <= kPageTextLimit && in.Bytes(size, kept.text);
}

}  // namespace

PageTextStore::PageTextStore(std::filesystem::path cacheHome, Clock& clock)
    : m_cacheHome(std::move(cacheHome)), m_clock(clock) {}

PageTextStore::~PageTextStore() {
  {
    std::lock_guard lock(m_queueMutex);
    m_stopping = true;
  }
  m_queueChanged.notify_all();
  // What is queued is still kept: a pass's last reads are as good as its
  // first.
  if (m_thread.joinable()) m_thread.join();
  if (m_keepFolder >= 0) ::close(m_keepFolder);
}

std::filesystem::path PageTextStore::Folder() const {
  return m_cacheHome / kProgramFolder / kPagesFolder;
}

std::string PageTextStore::FileName(const std::string& address) {
  // FNV-1a, 64 bits: the file holds the address too, so two addresses of
  // one hash never take each other's texts.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : address) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char name[24];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

std::string PageTextStore::Serialize(const KeptPages& pages) {
  std::string out;
  out.reserve(kMagic.size() + pages.address.size() + pages.base.text.size() +
              (pages.changed ? pages.changed->text.size() : 0) + 256);
  out += kMagic;
  out += "address " + std::to_string(pages.address.size()) + '\n';
  out += pages.address;
  out += '\n';
  WriteText(out, "base", pages.base);
  if (pages.changed) WriteText(out, "changed", *pages.changed);
  return out;
}

std::optional<KeptPages> PageTextStore::Parse(std::string_view bytes) {
  Reader in(bytes);
  KeptPages pages;
  std::size_t addressSize = 0;
  if (!(in.Literal(kMagic) && in.Literal("address ") && in.Value(addressSize, '\n') &&
        in.Bytes(addressSize, pages.address) && ReadText(in, "base", pages.base))) {
    return std::nullopt;
  }
  if (in.AtEnd()) return pages;
  KeptText changed;
  if (!ReadText(in, "changed", changed) || !in.AtEnd()) return std::nullopt;
  pages.changed = std::move(changed);
  return pages;
}

int PageTextStore::OpenFolder(bool make) const {
  if (m_cacheHome.empty()) return -1;
  if (make && !MakeUserFolders(m_cacheHome)) return -1;
  // The cache folder itself is the user's choice and may well be a link.
  Fd home(::open(m_cacheHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (home.get() < 0) return -1;
  Fd program(OpenPrivateFolderAt(home.get(), kProgramFolder, make));
  if (program.get() < 0) return -1;
  return OpenPrivateFolderAt(program.get(), kPagesFolder, make);
}

std::optional<KeptPages> PageTextStore::ReadLocked(int folder, const std::string& address) const {
  Fd file(::openat(folder, FileName(address).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return std::nullopt;
  const std::optional<std::string> bytes = ReadAll(file.get(), kMaxFileBytes);
  if (!bytes) return std::nullopt;
  std::optional<KeptPages> pages = Parse(*bytes);
  if (!pages || pages->address != address) return std::nullopt;
  return pages;
}

bool PageTextStore::WriteLocked(int folder, const KeptPages& pages) {
  const std::string name = FileName(pages.address);
  const std::string temporary =
      "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++m_writes) + ".tmp";
  Fd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return false;
  // A cache: no fsync. A file that a crash leaves short or empty fails
  // Parse and counts as no text.
  const bool written = WriteAll(file.get(), Serialize(pages));
  // The rename replaces whatever stands at the name, a link included, and
  // never writes through it.
  if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool PageTextStore::Keep(const std::string& address, const SiteFingerprint& fingerprint,
                         std::string_view body, bool confirmedChange, std::string_view contentType) {
  WaitForQueue();
  return KeepNow(address, fingerprint, body, confirmedChange, contentType, m_clock.NowSeconds());
}

void PageTextStore::KeepSoon(const std::string& address, const SiteFingerprint& fingerprint,
                             std::string_view body, bool confirmedChange, std::string_view contentType) {
  const int64_t readSeconds = m_clock.NowSeconds();
  // A body too large to copy is kept now: copying it would hold the page
  // twice. So is every body when the thread cannot be had.
  bool queued = false;
  if (body.size() <= kQueuedBodyLimit) {
    std::unique_lock lock(m_queueMutex);
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { RunQueue(); });
      } catch (const std::system_error&) {
      }
    }
    if (m_thread.joinable()) {
      m_queueChanged.wait(lock,
                          [&] { return m_queuedBytes + body.size() <= kQueueBytes || m_queue.empty(); });
      m_queue.push_back(QueuedKeep{address, fingerprint, std::string(body), std::string(contentType),
                                   confirmedChange, readSeconds});
      m_queuedBytes += body.size();
      queued = true;
    }
  }
  if (!queued) {
    WaitForQueue();
    KeepNow(address, fingerprint, body, confirmedChange, contentType, readSeconds);
    return;
  }
  m_queueChanged.notify_all();
}

void PageTextStore::RunQueue() {
  std::unique_lock lock(m_queueMutex);
  for (;;) {
    m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_queue.empty()) return;  // stopping, and nothing left
    QueuedKeep keep = std::move(m_queue.front());
    m_queue.pop_front();
    m_keeping = true;
    lock.unlock();
    KeepNow(keep.address, keep.fingerprint, keep.body, keep.confirmedChange, keep.contentType,
            keep.readSeconds);
    lock.lock();
    m_queuedBytes -= keep.body.size();
    m_keeping = false;
    m_queueChanged.notify_all();
  }
}

void PageTextStore::WaitForQueue() {
  std::unique_lock lock(m_queueMutex);
  m_queueChanged.wait(lock, [this] { return m_queue.empty() && !m_keeping; });
}

bool PageTextStore::KeepNow(const std::string& address, const SiteFingerprint& fingerprint,
                            std::string_view body, bool confirmedChange, std::string_view contentType,
                            int64_t readSeconds) {
  std::lock_guard lock(m_mutex);
  // Opening the folder checks each step of its path; a pass keeps many
  // texts, so the descriptor is kept, and one that fails is tried afresh.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (m_keepFolder < 0) m_keepFolder = OpenFolder(true);
    if (m_keepFolder < 0) return false;
    if (KeepLocked(m_keepFolder, address, fingerprint, body, confirmedChange, contentType, readSeconds))
      return true;
    ::close(m_keepFolder);
    m_keepFolder = -1;
  }
  return false;
}

bool PageTextStore::KeepLocked(int folder, const std::string& address, const SiteFingerprint& fingerprint,
                               std::string_view body, bool confirmedChange, std::string_view contentType,
                               int64_t readSeconds) {
  std::optional<KeptPages> kept = ReadLocked(folder, address);
  const KeptText* latest = !kept ? nullptr : kept->changed ? &*kept->changed : &kept->base;
  if (latest && latest->fingerprint == fingerprint) return true;
  // A kept change stays until its status is cleared or its rows go, even
  // when another row of the address reads the page meanwhile.
  if (!confirmedChange && kept && kept->changed) return true;

  KeptText now{PageText(body, contentType), readSeconds, fingerprint};
  KeptPages pages;
  pages.address = address;
  if (confirmedChange && latest) {
    pages.base = *latest;
    pages.changed = std::move(now);
  } else {
    // Without a text from before, a change can only start a new base.
    pages.base = std::move(now);
  }
  return WriteLocked(folder, pages);
}

std::optional<KeptPages> PageTextStore::Read(const std::string& address) {
  WaitForQueue();
  std::lock_guard lock(m_mutex);
  Fd folder(OpenFolder(false));
  if (folder.get() < 0) return std::nullopt;
  return ReadLocked(folder.get(), address);
}

void PageTextStore::Rebase(const std::string& address) {
  WaitForQueue();
  std::lock_guard lock(m_mutex);
  Fd folder(OpenFolder(false));
  if (folder.get() < 0) return;
  std::optional<KeptPages> kept = ReadLocked(folder.get(), address);
  if (!kept || !kept->changed) return;
  kept->base = std::move(*kept->changed);
  kept->changed.reset();
  WriteLocked(folder.get(), *kept);
}

void PageTextStore::Drop(const std::string& address) {
  WaitForQueue();
  std::lock_guard lock(m_mutex);
  Fd folder(OpenFolder(false));
  if (folder.get() < 0) return;
  ::unlinkat(folder.get(), FileName(address).c_str(), 0);
}

}  // namespace rs
