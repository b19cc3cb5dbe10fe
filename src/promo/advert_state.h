#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rs {

// The advert shown now: the lines of the last record (from the maker's site
// or the cache) and its image.
struct AdvertState {
  std::string title;
  std::string text;
  std::string link;
  // The address the current image was taken from.
  std::string imageUrl;
  // Lines 5 to 9 of the record; only 5 and 9 are cached.
  std::array<std::string, 5> laterLines;
  bool hasAdvertImage = false;
  // The image file's bytes; its size is advertImageSize, 0 for no image.
  std::vector<uint8_t> advertImage;

  uint32_t advertImageSize() const { return static_cast<uint32_t>(advertImage.size()); }
  std::string& line(size_t number) { return laterLines[number - 5]; }
  const std::string& line(size_t number) const { return laterLines[number - 5]; }
  void Clear() { *this = AdvertState{}; }
};

}  // namespace rs
