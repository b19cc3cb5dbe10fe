#pragma once

#include <string>

namespace rs {

// Hands an address to the desktop's default handler (xdg-open, found on PATH)
// as one argument, never through a shell. Does not wait for the handler;
// answers whether it could be started.
bool OpenWithDesktop(const std::string& address);

}  // namespace rs
