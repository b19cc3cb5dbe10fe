/*
 * Reads the block's integers, texts and check word from raw bytes without a length check, so
 * callers must supply the whole block; also vets viral link formats.
 */
#include "promo/brand_layout.h"

#include <zlib.h>

#include <cstring>

namespace rs {

uint32_t ReadLe32(const unsigned char* bytes) {
  // Widened before the shift, as a byte of 128 or more moved up 24 bits would overflow int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteLe32(unsigned char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string FieldText(const unsigned char* block, BlockField field) {
  const char* text = reinterpret_cast<const char*>(block + field.offset);
  return std::string(text, strnlen(text, field.size));
}

uint32_t BlockCheckWord(const unsigned char* block) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, block + kBlockFlagOffset, static_cast<uInt>(kBlockCheckOffset - kBlockFlagOffset));
  // Carries on from the first range's crc, which stops short of the check word itself.
  crc = crc32(crc, block + kBlockLongTitleField.offset, static_cast<uInt>(kBlockLongTitleField.size));
  return static_cast<uint32_t>(crc);
}

bool BlockCheckHolds(const unsigned char* block) {
  return ReadLe32(block + kBlockCheckOffset) == BlockCheckWord(block);
}

bool IsViralFormatValid(std::string_view format) {
  const size_t first = format.find('%');
  // npos is tested first because substr throws past the end; "%%d" fails here, "%d%" below.
  if (first == std::string_view::npos || format.substr(first, 2) != "%d") return false;
  return format.find('%', first + 1) == std::string_view::npos;
}

}  // namespace rs
