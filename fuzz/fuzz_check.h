#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace rs::fuzz {

// A property that does not hold is a finding like a crash: the abort makes
// libFuzzer keep the input and fail the run.
inline void Check(bool holds, const char* what,
                  std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: does not hold: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
               what);
  std::abort();
}

}  // namespace rs::fuzz
