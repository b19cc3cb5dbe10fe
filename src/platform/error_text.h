#pragma once

#include <string.h>

#include <string>

namespace rs {

// The system's text for an errno value. strerror may hand every thread the
// same buffer; the GNU strerror_r writes into the caller's or returns a
// constant text.
inline std::string SystemErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace rs
