#pragma once

#include <optional>
#include <string>

#include "engine/net_context.h"

namespace rs {

class RegistryStore;

inline constexpr const char* kTestFilterOption = "--test-filter";

// One read of a page through filters, as a check makes it.
struct FilteredPage {
  bool read = false;
  std::string text;  // read: the text the filters leave
  int partsLeftOut = 0;
  int linesLeftOut = 0;
  // read: an expression this page made too costly, which did nothing.
  std::string setAside;
  std::string error;  // not read: the cause, as one line without its end
};

// Reads the page once and puts it through the filters; the filters are
// looked at first, so that a page is read only for filters that can be used.
FilteredPage ReadFilteredPage(const NetContext& net, const std::string& address,
                              const SiteFilterTexts& filters);

// `--test-filter ADDRESS`: reads the page of the stored row with that address
// once, puts it through the row's filters and gives its text on `out` and 0;
// or one line on `err` naming the cause and 1 when no row has the address,
// an expression cannot be used or the page cannot be read. Only reads the
// store.
int RunTestFilterCommand(RegistryStore& store, const NetContext& net, const std::string& address,
                         std::string& out, std::string& err);

// Handles `--test-filter ADDRESS` as the first arguments with the user's
// store and answers the exit code; nothing for any other command line.
// Needs no display and takes no lock, so it works beside a running copy.
std::optional<int> HandleTestFilterOption(int argc, char** argv);

}  // namespace rs
