/*
 * Flushes stdout before writing to stderr, so a late write error can still change the message and
 * exit code.
 */
#include "platform/command_output.h"

#include <cerrno>
#include <cstdio>

#include "platform/error_text.h"

namespace rs {

int FinishCommandOutput(const std::string& out, const std::string& err, int code, const std::string& what) {
  // If only ferror reports an earlier failure, errno stays 0 and the generic text is used.
  errno = 0;
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  // fwrite may only fill the buffer; a full disk can first show at the flush.
  if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    const std::string message = err + "ridge-sentinel: " + what + " cannot be written (" +
                                (error != 0 ? SystemErrorText(error) : std::string("a write failed")) + ")\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return 1;
  }
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}

}  // namespace rs
