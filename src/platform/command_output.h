#pragma once

#include <string>

namespace rs {

// Ends a command-line action: writes its output to stdout and its messages
// to stderr, and answers the exit code. Output that cannot be written whole
// (a full disk, a closed pipe) turns the code into 1, with a line on stderr
// that names `what`: a cut export must not pass for a whole one.
int FinishCommandOutput(const std::string& out, const std::string& err, int code, const std::string& what);

}  // namespace rs
