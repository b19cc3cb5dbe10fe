// rs-brand: writes a reseller's values into a built ridge-sentinel.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brand_file.h"
#include "rs/config.h"

// Loads the whole target file into memory, then either prints a description of it or edits the
// bytes and writes them back. Exit status is 2 for a rejected command line, 1 when reading,
// describing or rewriting fails, and 0 otherwise.
int main(int argc, char** argv) {
  // Matches only as the sole argument; with anything beside it, the command line goes to
  // ParseBrandCommand.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("rs-brand (Ridge Sentinel) %s\n", RS_VERSION);
    return 0;
  }
  rs::BrandCommand command;
  std::string error;
  if (!rs::ParseBrandCommand(argc, argv, command, error)) {
    std::fprintf(stderr, "rs-brand: %s\n\n%s", error.c_str(), rs::BrandUsage().c_str());
    return 2;
  }
  if (command.help) {
    std::fputs(rs::BrandUsage().c_str(), stdout);
    return 0;
  }
  std::vector<unsigned char> bytes;
  if (!rs::ReadWholeFile(command.file, bytes, error)) {
    std::fprintf(stderr, "rs-brand: %s\n", error.c_str());
    return 1;
  }
  std::string text;
  // Returns on both paths before the write below, so showing never modifies the file.
  if (command.show) {
    if (!rs::DescribeBrand(bytes, text, error)) {
      std::fprintf(stderr, "rs-brand: %s: %s\n", command.file.c_str(), error.c_str());
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // The short-circuit keeps a failed edit in memory only. The message also covers a failed
  // replace, so ReplaceFileKeepingMode must leave the old file intact when it returns false.
  if (!rs::ApplyBrand(bytes, command.request, text, error) ||
      !rs::ReplaceFileKeepingMode(command.file, bytes, error)) {
    std::fprintf(stderr, "rs-brand: %s: %s; the file is left unchanged\n", command.file.c_str(),
                 error.c_str());
    return 1;
  }
  std::printf("%s:\n%s", command.file.c_str(), text.c_str());
  return 0;
}
