/*
 * Keeps the last advert in the registry store and reads it back. SaveAdvertCache and
 * LoadAdvertCache must agree on value names, on which state field goes where and on the chunk
 * size, so a change to one needs the same change in the other. The image is cut into numbered
 * chunks with its total size stored beside them, and that size tells the loader how many chunks to
 * read. Each side does its work in a single callback, Transaction for saving and Snapshot for
 * loading.
 */
#include "promo/advert_cache.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "platform/registry_store.h"
#include "promo/advert_record.h"

namespace rs {
namespace {

constexpr const char* kForce = "Force";
constexpr const char* kSoftwareUpdate = "SWUPD";

// A text counts only when its stored size, terminating zero included, fits
// the read buffer and holds more than that zero.
std::string ReadCachedText(RegistryStore& store, const std::string& name) {
  const std::optional<std::vector<uint8_t>> bytes = store.ReadValue(kAdvertCacheKey, name, ValueKind::Text);
  if (!bytes || bytes->size() <= 1 || bytes->size() > kAdvertCacheTextBuffer) return {};
  // The last byte is taken as the terminator without being looked at, and an earlier zero ends the
  // text sooner. At the limit of 800 bytes, 799 characters remain.
  const auto end = std::find(bytes->begin(), bytes->end() - 1, uint8_t{0});
  return std::string(bytes->begin(), end);
}

}  // namespace

std::string AdvertCachePrefix(int n) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a
  // literal + a temporary string.
  std::string prefix = "M";
  prefix += std::to_string(n);
  prefix += '-';
  return prefix;
}

std::string AdvertImageChunkName(int n, int index) {
  char number[16];
  // Two digits are a minimum, not a limit: index 7 gives "07" and 100 gives "100". The buffer has
  // room for any int.
  std::snprintf(number, sizeof number, "%02d", index);
  return AdvertCachePrefix(n) + "IMG" + number;
}

AdvertCacheStamp LoadAdvertCache(RegistryStore& store, int n, AdvertState& state) {
  state.Clear();
  AdvertCacheStamp stamp;
  // Without the key the caller gets a cleared state and a stamp of zeros.
  if (!store.OpenKey(kAdvertCacheKey)) return stamp;
  const std::string p = AdvertCachePrefix(n);
  store.Snapshot([&] {
    stamp.force = store.ReadDword(kAdvertCacheKey, kForce).value_or(0);
    stamp.lastDownload = store.ReadDword(kAdvertCacheKey, p + "V1").value_or(0);
    state.title = ReadCachedText(store, p + "V2");
    state.text = ReadCachedText(store, p + "V3");
    state.link = ReadCachedText(store, p + "V4");
    state.imageUrl = ReadCachedText(store, p + "V5");
    state.line(5) = ReadCachedText(store, p + "V7");
    state.line(9) = ReadCachedText(store, kSoftwareUpdate);
    state.hasAdvertImage = store.ReadDword(kAdvertCacheKey, p + "V6").value_or(0) != 0;
    if (!state.hasAdvertImage) return true;

    const uint32_t size = store.ReadDword(kAdvertCacheKey, p + "IMGSZ").value_or(0);
    // Checked before the reserve, so a damaged size cannot ask for a huge buffer.
    if (size == 0 || size >= kAdvertMaxBytes) return true;
    std::vector<uint8_t> image;
    image.reserve(size);
    for (int index = 0; image.size() < size; ++index) {
      // A size of 4500 expects chunks of 2000, 2000 and 500 bytes. Demanding the exact length also
      // means that every pass adds bytes, so the loop ends.
      const size_t expected = std::min<size_t>(kAdvertImageChunkBytes, size - image.size());
      const auto chunk = store.ReadValue(kAdvertCacheKey, AdvertImageChunkName(n, index), ValueKind::Binary);
      // A broken chunk loses the whole image; the flag stays as stored.
      if (!chunk || chunk->size() != expected) return true;
      image.insert(image.end(), chunk->begin(), chunk->end());
    }
    // Handed over only when complete; a partial image never reaches the state.
    state.advertImage = std::move(image);
    return true;
  });
  return stamp;
}

void SaveAdvertCache(RegistryStore& store, int n, const AdvertState& state, int64_t nowSeconds) {
  const std::string p = AdvertCachePrefix(n);
  store.Transaction([&] {
    store.WriteDword(kAdvertCacheKey, kForce, 0);
    // Keeps the low 32 bits, enough for seconds since 1970 until the year 2106.
    store.WriteDword(kAdvertCacheKey, p + "V1", static_cast<uint32_t>(nowSeconds));
    store.WriteText(kAdvertCacheKey, p + "V2", state.title);
    store.WriteText(kAdvertCacheKey, p + "V3", state.text);
    store.WriteText(kAdvertCacheKey, p + "V4", state.link);
    store.WriteText(kAdvertCacheKey, p + "V5", state.imageUrl);
    store.WriteDword(kAdvertCacheKey, p + "V6", state.hasAdvertImage ? 1 : 0);
    store.WriteText(kAdvertCacheKey, p + "V7", state.line(5));
    store.WriteText(kAdvertCacheKey, kSoftwareUpdate, state.line(9));
    const uint32_t size = state.advertImageSize();
    if (size != 0) {
      store.WriteDword(kAdvertCacheKey, p + "IMGSZ", size);
      const std::span<const uint8_t> image(state.advertImage);
      // Chunks of an earlier, larger image are not deleted. After 4500 bytes and then 1800, IMG01
      // and IMG02 remain, but the loader stops at the size in IMGSZ and does not read them.
      for (size_t offset = 0, index = 0; offset < size; offset += kAdvertImageChunkBytes, ++index) {
        const size_t length = std::min(kAdvertImageChunkBytes, size - offset);
        store.WriteBinary(kAdvertCacheKey, AdvertImageChunkName(n, static_cast<int>(index)),
                          image.subspan(offset, length));
      }
    }
    // Single writes that fail are not reported; what was written stays.
    return true;
  });
}

}  // namespace rs
