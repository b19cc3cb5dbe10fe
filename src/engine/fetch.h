#pragma once

#include <string>
#include <string_view>

#include "engine/net_context.h"
#include "engine/site_table.h"

namespace rs {

enum FetchResult : int { FetchOk = 0, FetchChanged = 1, FetchFailed = 2 };

inline constexpr const char* kFetchUserAgent = "RidgeSentinel";

// How the first request of a fetch went: its final HTTP status (0 when no
// answer came) and how long it took, on the context's clock.
struct FetchTiming {
  int http = 0;
  int ms = 0;
};

// One read of a row with filters: the filters it is made with, and what the
// filter made of them once a page reached it.
struct FilteredRead {
  const SiteFilterTexts* filters = nullptr;
  // A page was filtered (or its filters set aside) by this read.
  bool done = false;
  // Which filter was set aside and why; empty when all of them were used.
  std::string setAside;
};

// Reads one page and compares it with the stored fingerprint, which is
// overwritten with the page's values whenever a usable page was read. An
// answer whose final status is 400 or above is no page (FetchFailed).
// When `changedBody` is given, a page whose fingerprint differs from the one
// passed in (a first read too) is copied there; an unchanged page is not.
// When `timing` is given, it is filled in for the first request (a refresh
// page's second read does not count). When `filtered` is given and the
// context has a text filter, the fingerprint is taken over the page's text
// as the filters leave it, and that text is what `changedBody` gets (the
// body's own checks come first); when they cannot be used, the body.
FetchResult FetchPage(const NetContext& net, const std::string& address, SiteFingerprint& fingerprint,
                      bool retried = false, std::string* changedBody = nullptr, FetchTiming* timing = nullptr,
                      FilteredRead* filtered = nullptr);

// One pass over the body, no allocation. The fingerprint always leaves with
// the body's values.
FetchResult ComputeFingerprint(std::string_view body, SiteFingerprint& fingerprint);

}  // namespace rs
