#pragma once

#include <string>
#include <string_view>

#include "engine/net_context.h"
#include "engine/site_table.h"
#include "platform/internet_client.h"

namespace rs {

enum FetchResult : int { FetchOk = 0, FetchChanged = 1, FetchFailed = 2 };

inline constexpr const char* kFetchUserAgent = "RidgeSentinel";

// How the first request of a fetch went: its final HTTP status (0 when no
// answer came) and how long it took, on the context's clock.
struct FetchTiming {
  int http = 0;
  int ms = 0;
  // Why the read was no page, in words; empty when it was one.
  std::string reason;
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

// A page as it was read, handed on whole: the body in the buffer it was
// read into, and the answer's Content-Type (which may name its charset).
struct ReadPage {
  BodyBuffer body;
  std::string contentType;

  std::string_view Bytes() const { return {body.data(), body.size()}; }
};

// Reads one page and compares it with the stored fingerprint, which is
// overwritten with the page's values whenever a usable page was read. An
// answer whose final status is 400 or above is no page (FetchFailed).
// When `changedPage` is given, a page whose fingerprint differs from the one
// passed in (a first read too) is moved there, never copied; an unchanged
// page is not.
// When `timing` is given, it is filled in for the first request (a refresh
// page's second read does not count), and its reason for the read that
// decided the result. When `filtered` is given and the context has a text
// filter, the fingerprint is taken over the page's text as the filters leave
// it, and a page made of that text is what `changedPage` gets (the body's
// own checks come first); when they cannot be used, the body. A pinned
// certificate (its SHA-256 fingerprint) is the one certificate the site's
// server is taken with.
FetchResult FetchPage(const NetContext& net, const std::string& address, SiteFingerprint& fingerprint,
                      bool retried = false, ReadPage* changedPage = nullptr, FetchTiming* timing = nullptr,
                      FilteredRead* filtered = nullptr, const std::string& pinnedCertificate = {});

// One pass over the body, no allocation. The fingerprint always leaves with
// the body's values.
FetchResult ComputeFingerprint(std::string_view body, SiteFingerprint& fingerprint);

}  // namespace rs
