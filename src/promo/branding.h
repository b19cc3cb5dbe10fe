#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rs {

// The reseller's values and the product title, read once at start-up from the
// block patched into the executable after the build; read-only afterwards.
struct BrandingBlock {
  bool fromBlock = false;
  int32_t resellerId = 100001;
  int32_t secondId = 475083;
  int32_t thirdId = 0;
  std::string resellerName;
  std::string resellerLink;
  std::string resellerLinkNoScheme;
  std::string productTitle;

  // The number used in every link.
  int32_t ResellerNumber() const { return resellerId - 100000; }
};

enum class BrandingStatus { Ok, Damaged };

// The program-wide record.
BrandingBlock& TheBranding();

// Reads the embedded block into the record. Damaged when the block fails its
// integrity test; the caller then stops the program before anything else.
BrandingStatus LoadBranding(BrandingBlock& branding);

// The message shown (or printed) for a damaged block.
std::string BrandingDamageMessage();

// LoadBranding over a block held in memory: `size` bytes from the first byte of
// its marker. `clubSite` (scheme and host, no trailing slash) is what the
// default and tracking links are built on. A damaged or short block leaves the
// built-in defaults in the record.
BrandingStatus LoadBrandingFrom(const unsigned char* block, size_t size, const std::string& clubSite,
                                BrandingBlock& branding);

// The viral link format the executable carries now: a URL with one "%d" for
// the reseller number. A slot that does not hold exactly one "%d" and no other
// '%' gives the built-in format instead.
std::string ViralLinkFormat();

// ViralLinkFormat over a slot held in memory (the bytes from its marker on).
std::string ViralLinkFormatFrom(const unsigned char* slot, const std::string& builtInFormat);

// A viral link format with the reseller number in place of its "%d".
std::string FormatViralLink(const std::string& format, int32_t resellerNumber);

}  // namespace rs
