/*
 * Builds the byte images that tests work on: a block, a link slot, and a larger image holding one
 * of each. The Put functions write single fields at given offsets, and the other functions compose
 * them. Seal belongs after the last change to the bytes it covers, since a later change leaves the
 * check word out of date.
 */
#include "test_blocks.h"

#include <zlib.h>

#include <algorithm>

namespace rs::test {

// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01. An offset past
// the end throws through at().
void PutWord(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetWord(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

// The caller must keep the text within fieldSize and the field within `bytes`; neither is checked.
void PutText(Bytes& bytes, size_t at, size_t fieldSize, std::string_view text) {
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), fieldSize, 0);
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes UnbrandedBlock() {
  Bytes block(kBlockBytes, 0);
  PutText(block, 0, 60, kTestBlockMarker);
  PutText(block, kSecondMarkerAt, 60, kTestBlockMarker);
  PutWord(block, kFlagAt, 1);
  std::string digits;
  while (digits.size() < 99) digits += "1234567890";
  // The loop stops at 100 digits; cutting to 99 leaves the field's last byte zero.
  digits.resize(99);
  PutText(block, kLongTitleAt, kLongTitleSize, digits);
  return block;
}

void Seal(Bytes& bytes, size_t at) {
  // The flag word lies inside the covered range, so it must be cleared before the checksum is
  // taken.
  PutWord(bytes, at + kFlagAt, 0);
  Bytes covered(bytes.begin() + static_cast<std::ptrdiff_t>(at + 60),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + 1056));
  covered.insert(covered.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1120),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 1220));
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), covered.data(), static_cast<uInt>(covered.size()));
  PutWord(bytes, at + kCheckAt, static_cast<uint32_t>(crc));
}

Bytes ViralSlot(std::string_view format) {
  Bytes slot(kViralSlotBytes, 0);
  PutText(slot, 0, 60, kTestViralMarker);
  PutText(slot, kViralFormatAt, kViralSlotBytes - kViralFormatAt, format);
  return slot;
}

ProgramImage MakeProgramImage() {
  ProgramImage image;
  for (int i = 0; i < 300; ++i) image.bytes.push_back(static_cast<unsigned char>(i * 7));
  // Offsets are taken just before each insert: the block starts at 300, the slot at 300 + 1220 +
  // 77 = 1597.
  image.blockAt = image.bytes.size();
  const Bytes block = UnbrandedBlock();
  image.bytes.insert(image.bytes.end(), block.begin(), block.end());
  image.bytes.insert(image.bytes.end(), 77, 0xEE);
  image.slotAt = image.bytes.size();
  const Bytes slot = ViralSlot("http://club.test/viral/%d.html");
  image.bytes.insert(image.bytes.end(), slot.begin(), slot.end());
  image.bytes.insert(image.bytes.end(), 40, 0x11);
  return image;
}

}  // namespace rs::test
