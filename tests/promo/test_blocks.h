#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rs::test {

using Bytes = std::vector<unsigned char>;

// The block layout written out by hand, so that the tests do not take the
// offsets or the markers from the code they test.
inline constexpr std::string_view kTestBlockMarker =
    "dbaxr[ut095noosernf34985y9237yrjnlms84thzcne9hwjoelkm8u59843";
inline constexpr std::string_view kTestViralMarker =
    "xaaxr[ut095noosernf34985y9237yrjnlms84thzcne9hwjoelkm8u59843";
inline constexpr size_t kFlagAt = 60, kIdAt = 64, kSecondIdAt = 68, kThirdIdAt = 72;
inline constexpr size_t kTitleAt = 100, kTitleSize = 60;
inline constexpr size_t kNameAt = 160, kNameSize = 100;
inline constexpr size_t kLinkAt = 260, kLinkSize = 796;
inline constexpr size_t kCheckAt = 1056, kSecondMarkerAt = 1060;
inline constexpr size_t kLongTitleAt = 1120, kLongTitleSize = 100;
inline constexpr size_t kBlockBytes = 1220;
inline constexpr size_t kViralFormatAt = 64, kViralSlotBytes = 264;

// A block as the build makes it: both markers, a nonzero flag word, the long
// title's digit placeholder, everything else zero.
Bytes UnbrandedBlock();

void PutWord(Bytes& bytes, size_t at, uint32_t value);
uint32_t GetWord(const Bytes& bytes, size_t at);

// Zero-fills the field, then copies the text; a text as long as the field
// leaves no terminating zero.
void PutText(Bytes& bytes, size_t at, size_t fieldSize, std::string_view text);

// Clears the flag word of the block at `at` and writes its check word, worked
// out here with zlib over bytes 60..1055 and 1120..1219.
void Seal(Bytes& bytes, size_t at = 0);

// A viral link slot holding `format`.
Bytes ViralSlot(std::string_view format);

// A stand-in for a program file: other bytes around one block and one slot.
struct ProgramImage {
  Bytes bytes;
  size_t blockAt = 0;
  size_t slotAt = 0;
};
ProgramImage MakeProgramImage();

}  // namespace rs::test
