#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/internet_client.h"
#include "platform/message_pump.h"
#include "promo/advert_state.h"

namespace rs {

// A caller waiting for a download looks at it this often and dispatches its
// window's events in between.
inline constexpr uint32_t kDownloadPollMs = 200;
// Images shorter than this are refused.
inline constexpr size_t kAdvertImageMinBytes = 100;

// Where and how the advert is fetched. Tests point the maker's site at a
// loopback server and shorten the time-outs.
struct AdvertSource {
  // Scheme and host of the maker's web site, no trailing slash.
  std::string makerSite;
  // The product title.
  std::string userAgent;
  // Connect, stall and overall time-outs; the body cap is always
  // kAdvertMaxBytes. The overall one is short: a server dripping a byte now
  // and then must not hold a waiting caller for long.
  InternetLimits limits = AdvertLimits();

  static InternetLimits AdvertLimits() {
    InternetLimits limits;
    limits.overallTimeoutSeconds = 120;
    return limits;
  }
};

// How the caller of a download waits for it.
struct DownloadWait {
  // Dispatched every kDownloadPollMs; once it answers false (the program is
  // quitting) the download is given up. Null on a thread without a window.
  MessagePump* pump = nullptr;
  // Also polled every kDownloadPollMs: true gives the download up.
  std::function<bool()> giveUp;
  // On for the whole of a DownloadAdvert (the wait cursor); may be empty.
  std::function<void(bool on)> waitCursor;
  // The 200 ms waits.
  Clock* clock = &RealClock();
};

// makerSite + "/qj/vpagetad.php?m=<n>".
std::string AdvertRecordUrl(const std::string& makerSite, int n);

// One GET of the address, taken from the server and never from a cache,
// reading at most kAdvertMaxBytes of the body. Empty when anything fails.
std::string FetchBody(const std::string& url, const std::string& userAgent, InternetLimits limits);

// FetchBody on a worker thread of its own (inline when no thread can be
// started) while the caller waits as `wait` says. Empty when the download
// failed, nothing when it was given up; a worker given up is told to end and
// is waited for (about a second at most), so that no download outlives its
// caller.
std::optional<std::string> RunDownload(const AdvertSource& source, const std::string& url,
                                       const DownloadWait& wait);

// The downloads of DownloadAdvert, the record's and then the image's, on a
// worker thread of their own (inline when no thread can be started), so that
// whoever starts them may go on and look again later. Destroying it gives
// the downloads up and waits for the worker, which a give-up ends within a
// few tens of milliseconds.
class AdvertDownloadJob {
 public:
  // `current` is the advert held now: the new one starts from it, and its
  // image address decides whether the image is fetched.
  AdvertDownloadJob(const AdvertSource& source, int n, const AdvertState& current);
  ~AdvertDownloadJob();
  AdvertDownloadJob(const AdvertDownloadJob&) = delete;
  AdvertDownloadJob& operator=(const AdvertDownloadJob&) = delete;

  int n() const { return m_n; }
  bool Done() const;
  // Waits for the end as `wait` says, with its wait cursor on; a wait that
  // gives up gives the downloads up.
  void Wait(const DownloadWait& wait);
  // The transfers end as soon as they can, and there is no result.
  void GiveUp();
  // Once done: the new advert, or nothing when no record arrived or the
  // downloads were given up.
  std::optional<AdvertState> TakeResult();

 private:
  struct Shared;
  const int m_n;
  std::shared_ptr<Shared> m_shared;
  std::thread m_worker;
};

// Downloads the record for reseller number n and, when its image address is
// new, the image. False, and the state untouched, unless a record arrived
// and neither download was given up: a record whose image was cut short by
// a stop is no record at all.
// An image is kept only when its address ends in ".jpg" (any letter case)
// and it has at least kAdvertImageMinBytes and fewer than kAdvertMaxBytes
// bytes; an unchanged address keeps the image already held.
bool DownloadAdvert(const AdvertSource& source, int n, const DownloadWait& wait, AdvertState& state);

}  // namespace rs
