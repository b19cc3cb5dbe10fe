#pragma once

namespace rs {

// Runs the program with its main window; returns the process's exit code.
int RunApplication(int argc, char** argv);

}  // namespace rs
