#include "promo/advert_download.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/manual_reset_event.h"
#include "promo/advert_record.h"
#include "promo/page_files.h"

namespace rs {
namespace {

// What a download shares with its worker; the caller reads the body only
// after `done` is set.
struct DownloadJob {
  std::string url;
  std::string userAgent;
  InternetLimits limits;
  std::atomic<bool> cancel{false};
  ManualResetEvent done;
  std::string body;

  void Run() {
    InternetLimits withCancel = limits;
    withCancel.cancel = &cancel;
    body = FetchBody(url, userAgent, withCancel);
    done.Set();
  }
};

// Waits for `done` as `wait` says; false when the wait gave up.
bool WaitUntilDone(ManualResetEvent& done, const DownloadWait& wait) {
  Clock& clock = *wait.clock;
  ManualResetEvent* const events[] = {&done};
  while (!done.IsSet()) {
    clock.WaitForEvents(events, kDownloadPollMs);
    if (done.IsSet()) break;
    if ((wait.pump && !wait.pump->PumpMessages()) || (wait.giveUp && wait.giveUp())) return false;
  }
  return true;
}

// Starts body on a thread of its own, or runs it here when none can be had.
std::thread StartWorker(std::function<void()> body) {
  try {
    return std::thread(body);
  } catch (const std::system_error&) {
    body();
  }
  return {};
}

// Fills `state` from the record for n and its image, each fetched by
// `fetch` (nothing when given up). False, and `state` untouched, unless a
// record arrived and neither fetch was given up.
bool ReadAdvert(const std::function<std::optional<std::string>(const std::string&)>& fetch,
                const std::string& makerSite, int n, AdvertState& state) {
  const std::optional<std::string> answer = fetch(AdvertRecordUrl(makerSite, n));
  if (!answer) return false;
  const std::optional<AdvertRecord> record = ParseAdvertRecord(*answer);
  if (!record) return false;

  // Filled aside: a stop during the image download leaves the state as it was.
  AdvertState next = state;
  next.title = record->title();
  next.text = record->text();
  next.link = record->link();
  for (size_t number = 5; number <= kAdvertRecordLines; ++number) next.line(number) = record->line(number);

  const std::string& newImageUrl = record->imageUrl();
  if (newImageUrl != next.imageUrl) {
    next.advertImage.clear();
    next.hasAdvertImage = false;
    if (FileExtension(newImageUrl) == ".jpg") {
      const std::optional<std::string> image = fetch(newImageUrl);
      if (!image) return false;
      if (image->size() >= kAdvertImageMinBytes && image->size() < kAdvertMaxBytes) {
        next.advertImage.assign(image->begin(), image->end());
        next.hasAdvertImage = true;
      }
    }
    next.imageUrl = newImageUrl;
  }
  state = std::move(next);
  return true;
}

class WaitCursor {
 public:
  explicit WaitCursor(const std::function<void(bool)>& set) : m_set(set) {
    if (m_set) m_set(true);
  }
  ~WaitCursor() {
    if (m_set) m_set(false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  const std::function<void(bool)>& m_set;
};

}  // namespace

std::string AdvertRecordUrl(const std::string& makerSite, int n) {
  return makerSite + "/qj/vpagetad.php?m=" + std::to_string(n);
}

std::string FetchBody(const std::string& url, const std::string& userAgent, InternetLimits limits) {
  limits.maxBodyBytes = kAdvertMaxBytes;
  const std::unique_ptr<InternetClient> client = InternetClient::Open(userAgent, limits);
  if (!client) return {};
  const std::unique_ptr<InternetUrl> opened = client->OpenUrl(url);
  if (!opened) return {};
  std::string body(kAdvertMaxBytes, '\0');
  size_t length = 0;
  while (length < body.size()) {
    size_t got = 0;
    if (!opened->Read(body.data() + length, body.size() - length, got)) return {};
    if (got == 0) break;
    length += got;
  }
  body.resize(length);
  return body;
}

std::optional<std::string> RunDownload(const AdvertSource& source, const std::string& url,
                                       const DownloadWait& wait) {
  auto job = std::make_shared<DownloadJob>();
  job->url = url;
  job->userAgent = source.userAgent;
  job->limits = source.limits;

  std::thread worker = StartWorker([job] { job->Run(); });
  const bool givenUp = !WaitUntilDone(job->done, wait);
  if (givenUp) job->cancel = true;
  if (worker.joinable()) worker.join();
  if (givenUp) return std::nullopt;
  return std::move(job->body);
}

// What the job shares with its worker; the owner reads the result only
// after `done` is set.
struct AdvertDownloadJob::Shared {
  AdvertSource source;
  int n = 0;
  std::atomic<bool> cancel{false};
  ManualResetEvent done;
  AdvertState state;
  bool read = false;

  void Run() {
    InternetLimits limits = source.limits;
    limits.cancel = &cancel;
    const auto fetch = [&](const std::string& url) -> std::optional<std::string> {
      std::string body = FetchBody(url, source.userAgent, limits);
      if (cancel.load()) return std::nullopt;
      return body;
    };
    read = ReadAdvert(fetch, source.makerSite, n, state);
    done.Set();
  }
};

AdvertDownloadJob::AdvertDownloadJob(const AdvertSource& source, int n, const AdvertState& current)
    : m_n(n), m_shared(std::make_shared<Shared>()) {
  m_shared->source = source;
  m_shared->n = n;
  m_shared->state = current;
  m_worker = StartWorker([shared = m_shared] { shared->Run(); });
}

AdvertDownloadJob::~AdvertDownloadJob() {
  GiveUp();
  if (m_worker.joinable()) m_worker.join();
}

bool AdvertDownloadJob::Done() const {
  return m_shared->done.IsSet();
}

void AdvertDownloadJob::Wait(const DownloadWait& wait) {
  const WaitCursor cursor(wait.waitCursor);
  if (!WaitUntilDone(m_shared->done, wait)) GiveUp();
}

void AdvertDownloadJob::GiveUp() {
  m_shared->cancel = true;
}

std::optional<AdvertState> AdvertDownloadJob::TakeResult() {
  if (!Done() || m_shared->cancel.load() || !m_shared->read) return std::nullopt;
  return std::move(m_shared->state);
}

bool DownloadAdvert(const AdvertSource& source, int n, const DownloadWait& wait, AdvertState& state) {
  AdvertDownloadJob job(source, n, state);
  job.Wait(wait);
  std::optional<AdvertState> next = job.TakeResult();
  if (!next) return false;
  state = std::move(*next);
  return true;
}

}  // namespace rs
