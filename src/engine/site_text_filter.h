#pragma once

#include <string>
#include <string_view>

#include "engine/site_table.h"

namespace rs {

// How a check reads the page of a row that has filters: the text its
// fingerprint is taken over. What a page's text is and what the filters
// mean is known above the engine, which reaches it only through this.
// Called on the check cycle's thread, possibly for several rows at once.
class SiteTextFilter {
 public:
  virtual ~SiteTextFilter() = default;

  struct Outcome {
    // False when an expression cannot be used: the page is then read whole.
    bool used = false;
    // Used: the page's text as the filters leave it.
    std::string text;
    // Which expression was set aside and why, in words: not used, every
    // one; used, one that this page made too costly and that did nothing.
    std::string setAside;
  };
  virtual Outcome Filter(std::string_view body, const SiteFilterTexts& filters) const = 0;
};

}  // namespace rs
