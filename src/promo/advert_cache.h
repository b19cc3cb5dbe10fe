#pragma once

#include <cstdint>
#include <string>

#include "promo/advert_state.h"

namespace rs {

class RegistryStore;

// The advert cache in the per-user store, one set of values per reseller
// number n under the prefix "M<n>-"; "Force" and "SWUPD" are shared by all.
inline constexpr const char* kAdvertCacheKey = "SOFTWARE\\OrchardGateworks\\AdvertVpa";
// Texts are read into a buffer this long, the terminating zero included, so
// a longer stored text is not read back.
inline constexpr size_t kAdvertCacheTextBuffer = 800;
// The image is stored in values of this many bytes, the last holding the rest.
inline constexpr size_t kAdvertImageChunkBytes = 2000;

// The prefix of reseller number n: "M1-" for 1.
std::string AdvertCachePrefix(int n);
// The value name of image chunk `index`: "M1-IMG00" for 1 and 0.
std::string AdvertImageChunkName(int n, int index);

struct AdvertCacheStamp {
  // Nonzero: refresh even when a refresh already happened today.
  uint32_t force = 0;
  // Seconds since 1970 (UTC) of the last download that brought a record.
  uint32_t lastDownload = 0;
};

// Fills the state from the cache (cleared first); a missing key, value or a
// value of the wrong kind or size leaves its field empty. A missing or wrong
// image chunk leaves the advert without its image.
AdvertCacheStamp LoadAdvertCache(RegistryStore& store, int n, AdvertState& state);

// Writes the state with nowSeconds as the last download and "Force" reset to
// 0. Failures are not reported: the cache is only a convenience.
void SaveAdvertCache(RegistryStore& store, int n, const AdvertState& state, int64_t nowSeconds);

}  // namespace rs
