#pragma once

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

}  // namespace rs
