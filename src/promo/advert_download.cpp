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

  std::thread worker;
  try {
    worker = std::thread([job] { job->Run(); });
  } catch (const std::system_error&) {
    job->Run();
  }
  Clock& clock = *wait.clock;
  ManualResetEvent* const events[] = {&job->done};
  bool givenUp = false;
  while (!job->done.IsSet()) {
    clock.WaitForEvents(events, kDownloadPollMs);
    if (job->done.IsSet()) break;
    if ((wait.pump && !wait.pump->PumpMessages()) || (wait.giveUp && wait.giveUp())) {
      givenUp = true;
      break;
    }
  }
  if (givenUp) job->cancel = true;
  if (worker.joinable()) worker.join();
  if (givenUp) return std::nullopt;
  return std::move(job->body);
}

bool DownloadAdvert(const AdvertSource& source, int n, const DownloadWait& wait, AdvertState& state) {
  const WaitCursor cursor(wait.waitCursor);
  const std::optional<std::string> answer = RunDownload(source, AdvertRecordUrl(source.makerSite, n), wait);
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
      const std::optional<std::string> image = RunDownload(source, newImageUrl, wait);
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

}  // namespace rs
