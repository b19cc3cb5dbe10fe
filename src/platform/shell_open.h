#pragma once

#include <string>
#include <string_view>

namespace rs {

// True when the address begins with a scheme and its colon (a letter, then
// letters, digits, "+", "-" or "."), as every web address does.
bool HasScheme(std::string_view address);

// Hands an address to the desktop's default handler (xdg-open, found on PATH)
// as one argument, never through a shell. Does not wait for the handler;
// answers whether it could be started. An address that begins with "-" is
// refused (false): xdg-open would read it as an option, and it takes no "--".
bool OpenWithDesktop(const std::string& address);

// How long OpenInDesktop waits for the handler's answer.
inline constexpr int kDesktopAnswerWaitMs = 2000;

// Like OpenWithDesktop, but waits up to `waitMs` for the handler's answer.
// True when the desktop accepted the request: the handler ended with status 0,
// or was still busy when the wait ran out (a handler that runs the browser in
// the foreground). False when it could not be started (or the address was
// refused, as above) or reported a failure (xdg-open: no such file, no
// handler, the action failed).
bool OpenInDesktop(const std::string& address, int waitMs = kDesktopAnswerWaitMs);

}  // namespace rs
