#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rs {

// What to write into a program file. Fields left unset keep what the file
// carries now.
struct BrandRequest {
  std::optional<int32_t> resellerId;
  std::optional<int32_t> secondId;
  std::optional<int32_t> thirdId;
  std::optional<std::string> productTitle;
  std::optional<std::string> resellerName;
  std::optional<std::string> resellerLink;
  std::optional<std::string> longTitle;
  std::optional<std::string> viralFormat;

  // True when a field of the block is given (the block then gets branded).
  bool WritesBlock() const;
};

struct BrandCommand {
  std::string file;
  bool show = false;
  bool help = false;
  BrandRequest request;
};

// Parses the tool's arguments (argv[0] is the tool).
bool ParseBrandCommand(int argc, const char* const* argv, BrandCommand& command, std::string& error);

std::string BrandUsage();

// The offset of the one branding block in `bytes`: its marker, the marker's
// second copy 1060 bytes further on, and the whole block inside the file.
bool LocateBlock(const std::vector<unsigned char>& bytes, size_t& offset, std::string& error);

// The offset of the one viral link slot in `bytes`.
bool LocateViralSlot(const std::vector<unsigned char>& bytes, size_t& offset, std::string& error);

// Checks the whole request against the file first and changes `bytes` only
// when every part of it can be written: the given fields, the cleared flag
// word and the check word, and the viral link format. `report` then says what
// was written.
bool ApplyBrand(std::vector<unsigned char>& bytes, const BrandRequest& request, std::string& report,
                std::string& error);

// What the file carries now, and whether its check word holds.
bool DescribeBrand(const std::vector<unsigned char>& bytes, std::string& description, std::string& error);

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);

// Writes `bytes` to a temporary file in the same folder, with the original's
// mode, and renames it over `path`; the original stays as it was on failure.
bool ReplaceFileKeepingMode(const std::string& path, const std::vector<unsigned char>& bytes,
                            std::string& error);

}  // namespace rs
