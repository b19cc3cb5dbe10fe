/*
 * Loads the reseller's values and the viral link format from two byte arrays built into the
 * executable. Their initial contents are computed at compile time; at run time each array is first
 * copied to a local buffer, and the copy is then decoded by a function that also accepts bytes
 * from elsewhere. Bytes that fail their test give built-in values instead. The program-wide record
 * has no lock, so LoadBranding must fill it before other code reads it.
 */
#include "promo/branding.h"

#include <array>
#include <string_view>

#include "promo/brand_layout.h"
#include "rs/config.h"

namespace rs {
namespace {

constexpr std::string_view kBuiltInViralFormat = RS_CLUB_SITE "/viral/%d.html";
// Strictly less, so that at least one zero byte of the zeroed slot remains after the text.
static_assert(kBuiltInViralFormat.size() < kViralFormatRoom, "the club site is too long for the viral slot");

// A plain loop because memcpy cannot run in a constant expression. There is no bounds check, but a
// write past the array during constant evaluation stops the build.
constexpr void PutText(unsigned char* at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) at[i] = static_cast<unsigned char>(text[i]);
}

using EmbeddedBlock = std::array<unsigned char, kBlockSize>;
using EmbeddedViralSlot = std::array<unsigned char, kViralSlotSize>;

constexpr EmbeddedBlock MakeBlock() {
  EmbeddedBlock block{};
  PutText(block.data(), BlockMarker());
  PutText(block.data() + kBlockSecondMarkerOffset, BlockMarker());
  // Lowest byte first, so a flag of 0x01020304 would be stored as 04 03 02 01.
  for (size_t i = 0; i < 4; ++i)
    block[kBlockFlagOffset + i] = static_cast<unsigned char>(kUnbrandedFlag >> (8 * i));
  // Stops one short of the field, so its last byte stays zero: a field of 8 bytes would get 7
  // digits.
  for (size_t i = 0; i + 1 < kBlockLongTitleField.size; ++i)
    block[kBlockLongTitleField.offset + i] = static_cast<unsigned char>(LongTitlePlaceholderDigit(i));
  return block;
}

constexpr EmbeddedViralSlot MakeViralSlot() {
  EmbeddedViralSlot slot{};
  PutText(slot.data(), ViralMarker());
  PutText(slot.data() + kViralFormatOffset, kBuiltInViralFormat);
  return slot;
}

// Copies through volatile reads, so that what the branding tool wrote into the
// file after the build is what the program sees, whatever the optimiser knows
// about the initial values.
void CopyEmbedded(const volatile unsigned char* from, unsigned char* to, size_t size) {
  for (size_t i = 0; i < size; ++i) to[i] = from[i];
}

// The ids come from the member initialisers, so the default reseller number is 100001 - 100000 =
// 1. The title stays empty here and LoadBrandingFrom fills it.
void SetDefaults(const std::string& clubSite, BrandingBlock& branding) {
  branding = BrandingBlock{};
  branding.resellerName = "The Harbor Tools Guild";
  branding.resellerLink = clubSite + "/";
}

void TakeFromBlock(const unsigned char* block, BrandingBlock& branding) {
  branding = BrandingBlock{};
  branding.fromBlock = true;
  const auto resellerId = static_cast<int32_t>(ReadLe32(block + kBlockResellerIdOffset));
  const auto secondId = static_cast<int32_t>(ReadLe32(block + kBlockSecondIdOffset));
  // The two ids are taken as a pair: 0 and 0 keep the defaults, while 0 and 7 are stored as 0 and
  // 7.
  if (resellerId != 0 || secondId != 0) {
    branding.resellerId = resellerId;
    branding.secondId = secondId;
  }
  branding.thirdId = static_cast<int32_t>(ReadLe32(block + kBlockThirdIdOffset));
  branding.resellerName = FieldText(block, kBlockNameField);
  branding.resellerLink = FieldText(block, kBlockLinkField);
  branding.productTitle = FieldText(block, kBlockTitleField);
  std::string longTitle = FieldText(block, kBlockLongTitleField);
  // Digits from MakeBlock that were never overwritten count as no title. The long title serves
  // only when the short one is empty.
  if (longTitle.starts_with(kLongTitleUnsetPrefix)) longTitle.clear();
  if (branding.productTitle.empty()) branding.productTitle = longTitle;
}

}  // namespace

// Writable, initialised data (so it sits in .data, whole and unmerged), kept by
// the linker and patched in the file by the branding tool after the build.
__attribute__((used)) constinit std::array<unsigned char, kBlockSize> g_embeddedBrandingBlock = MakeBlock();
__attribute__((used)) constinit std::array<unsigned char, kViralSlotSize> g_embeddedViralSlot =
    MakeViralSlot();

BrandingBlock& TheBranding() {
  static BrandingBlock record;
  return record;
}

BrandingStatus LoadBrandingFrom(const unsigned char* block, size_t size, const std::string& clubSite,
                                BrandingBlock& branding) {
  // Tested first, so that short-circuiting keeps the flag and check reads off a buffer that is too
  // short.
  const bool whole = size >= kBlockSize;
  const bool unbranded = whole && ReadLe32(block + kBlockFlagOffset) != 0;
  // A non-zero flag passes without BlockCheckHolds; a zero flag needs the check to hold.
  const BrandingStatus status =
      whole && (unbranded || BlockCheckHolds(block)) ? BrandingStatus::Ok : BrandingStatus::Damaged;
  if (status == BrandingStatus::Ok && !unbranded) {
    TakeFromBlock(block, branding);
  } else {
    SetDefaults(clubSite, branding);
  }

  branding.resellerLinkNoScheme = branding.resellerLink;
  if (branding.resellerLinkNoScheme.starts_with("http://")) branding.resellerLinkNoScheme.erase(0, 7);
  if (!branding.resellerLink.empty()) {
    // 64-bit, so that an id near the bottom of its range cannot overflow.
    const int64_t number = static_cast<int64_t>(branding.resellerId) - 100000;
    branding.resellerLink = clubSite + "/url2/?r=" + std::to_string(number) + "&u=" + branding.resellerLink;
  }
  if (branding.productTitle.empty()) branding.productTitle = "Ridge Sentinel";
  return status;
}

BrandingStatus LoadBranding(BrandingBlock& branding) {
  unsigned char block[kBlockSize];
  CopyEmbedded(g_embeddedBrandingBlock.data(), block, kBlockSize);
  return LoadBrandingFrom(block, kBlockSize, RS_CLUB_SITE, branding);
}

std::string BrandingDamageMessage() {
  return "The program file of Ridge Sentinel is damaged, so Ridge Sentinel cannot start.\n"
         "Please install Ridge Sentinel again.";
}

std::string ViralLinkFormatFrom(const unsigned char* slot, const std::string& builtInFormat) {
  std::string format = FieldText(slot, BlockField{kViralFormatOffset, kViralFormatRoom});
  return IsViralFormatValid(format) ? format : builtInFormat;
}

std::string ViralLinkFormat() {
  unsigned char slot[kViralSlotSize];
  CopyEmbedded(g_embeddedViralSlot.data(), slot, kViralSlotSize);
  return ViralLinkFormatFrom(slot, std::string(kBuiltInViralFormat));
}

// Replaces the first "%d" without printf: "/viral/%d.html" with 5 gives "/viral/5.html".
std::string FormatViralLink(const std::string& format, int32_t resellerNumber) {
  std::string link = format;
  const size_t at = link.find("%d");
  if (at != std::string::npos) link.replace(at, 2, std::to_string(resellerNumber));
  return link;
}

}  // namespace rs
