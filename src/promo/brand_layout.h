#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rs {

// Byte layout of the branding block and of the viral link slot, shared by the
// program and by the branding tool. Offsets count from the first byte of the
// block's marker; integers are 32-bit little-endian.

struct BlockField {
  size_t offset;
  size_t size;
};

inline constexpr size_t kBlockSize = 1220;
inline constexpr size_t kBlockFlagOffset = 60;
inline constexpr size_t kBlockResellerIdOffset = 64;
inline constexpr size_t kBlockSecondIdOffset = 68;
inline constexpr size_t kBlockThirdIdOffset = 72;
inline constexpr BlockField kBlockTitleField{100, 60};
inline constexpr BlockField kBlockNameField{160, 100};
inline constexpr BlockField kBlockLinkField{260, 796};
inline constexpr size_t kBlockCheckOffset = 1056;
inline constexpr size_t kBlockSecondMarkerOffset = 1060;
inline constexpr BlockField kBlockLongTitleField{1120, 100};

// The flag word of a build that carries no reseller values.
inline constexpr uint32_t kUnbrandedFlag = 1;

// Viral link slot: marker, a zero byte, three filler bytes, then the format
// text with spare zero bytes, so that a longer format can be written in place.
inline constexpr size_t kViralFormatOffset = 64;
inline constexpr size_t kViralFormatRoom = 200;  // including the terminating zero
inline constexpr size_t kViralSlotSize = kViralFormatOffset + kViralFormatRoom;

// The markers are functions, not arrays: the program only uses them while
// building its block at compile time, so no second copy of the text lands
// anywhere in the executable (data, strings or debug information).
constexpr std::string_view BlockMarker() {
  return "dbaxr[ut095noosernf34985y9237yrjnlms84thzcne9hwjoelkm8u59843";
}
constexpr std::string_view ViralMarker() {
  return "xaaxr[ut095noosernf34985y9237yrjnlms84thzcne9hwjoelkm8u59843";
}

// What a long title holds until it is filled in: 99 digits "1234567890"
// repeated. Any text starting with this prefix counts as not filled in.
inline constexpr std::string_view kLongTitleUnsetPrefix = "12345";
constexpr char LongTitlePlaceholderDigit(size_t index) {
  return static_cast<char>('0' + (index + 1) % 10);
}

uint32_t ReadLe32(const unsigned char* bytes);
void WriteLe32(unsigned char* bytes, uint32_t value);

// The text of a field: up to its first zero byte, never past the field's end.
std::string FieldText(const unsigned char* block, BlockField field);

// The check word a block must carry when its flag word is zero: zlib's CRC-32
// of bytes 60 to 1055 followed by bytes 1120 to 1219.
uint32_t BlockCheckWord(const unsigned char* block);

// True when the check word the block carries is the one it must carry. Only a
// block whose flag word is zero needs a check word.
bool BlockCheckHolds(const unsigned char* block);

// A viral link format must hold exactly one "%d" and no other '%', so that
// formatting the reseller number into it can do nothing else.
bool IsViralFormatValid(std::string_view format);

}  // namespace rs
