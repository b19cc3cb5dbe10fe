#pragma once

#include <string>
#include <string_view>

#include "engine/net_context.h"
#include "engine/site_table.h"

namespace rs {

enum FetchResult : int { FetchOk = 0, FetchChanged = 1, FetchFailed = 2 };

inline constexpr const char* kFetchUserAgent = "RidgeSentinel";

// Reads one page and compares it with the stored fingerprint, which is
// overwritten with the page's values whenever a usable page was read. An
// answer whose final status is 400 or above is no page (FetchFailed).
// When `changedBody` is given, a page whose fingerprint differs from the one
// passed in (a first read too) is copied there; an unchanged page is not.
FetchResult FetchPage(const NetContext& net, const std::string& address, SiteFingerprint& fingerprint,
                      bool retried = false, std::string* changedBody = nullptr);

// One pass over the body, no allocation. The fingerprint always leaves with
// the body's values.
FetchResult ComputeFingerprint(std::string_view body, SiteFingerprint& fingerprint);

}  // namespace rs
