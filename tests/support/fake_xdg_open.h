#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace rs::test {

// A stand-in for xdg-open, first on PATH while it lives. It records every
// target it is asked to open, with a copy of the file's contents at that
// moment when the target is a file, and answers with the exit status the test
// chose (0, accepted, unless told otherwise).
class FakeXdgOpen {
 public:
  struct Opened {
    std::string target;
    std::string contents;  // the file as it was when opened; empty for an address
  };

  FakeXdgOpen() {
    if (const char* path = ::getenv("PATH")) m_oldPath = path;
    const std::filesystem::path script = m_folder / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "dir=$(dirname \"$0\")\n"
                             "n=$(ls \"$dir\" | grep -c '^target\\.')\n"
                             "printf '%s' \"$1\" > \"$dir/target.$n\"\n"
                             "if [ -f \"$1\" ]; then cat \"$1\" > \"$dir/contents.$n\"; fi\n"
                             "if [ -f \"$dir/delay\" ]; then sleep \"$(cat \"$dir/delay\")\"; fi\n"
                             "exit $(cat \"$dir/exit-status\" 2>/dev/null || echo 0)\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (m_folder.path().string() + ":" + m_oldPath).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", m_oldPath.c_str(), 1); }
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

  // The status of every later call (xdg-open answers 4 when the action failed).
  void SetExitStatus(int status) { std::ofstream(m_folder / "exit-status") << status << "\n"; }

  // Every later call takes this long before it answers.
  void SetDelay(double seconds) { std::ofstream(m_folder / "delay") << seconds << "\n"; }

  std::vector<Opened> opened() const {
    std::vector<Opened> all;
    for (int n = 0;; ++n) {
      const std::filesystem::path target = m_folder / ("target." + std::to_string(n));
      if (!std::filesystem::exists(target)) break;
      all.push_back({Read(target), Read(m_folder / ("contents." + std::to_string(n)))});
    }
    return all;
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  TempFolder m_folder;
  std::string m_oldPath;
};

// PATH without any xdg-open while it lives.
class NoXdgOpen {
 public:
  NoXdgOpen() {
    if (const char* path = ::getenv("PATH")) m_oldPath = path;
    ::setenv("PATH", m_folder.path().c_str(), 1);
  }
  ~NoXdgOpen() { ::setenv("PATH", m_oldPath.c_str(), 1); }
  NoXdgOpen(const NoXdgOpen&) = delete;
  NoXdgOpen& operator=(const NoXdgOpen&) = delete;

 private:
  TempFolder m_folder;
  std::string m_oldPath;
};

}  // namespace rs::test
