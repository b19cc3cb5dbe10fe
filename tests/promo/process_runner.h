#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_blocks.h"

namespace rs::test {

// A temporary folder of the test's own, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

struct ProcessResult {
  int exitCode = -1;  // -1 when the process did not end normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` and the test's environment, changed by `env`
// ("NAME=value" entries replace those of the same name), and waits for it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

// Every entry below `dir`, as paths relative to it.
std::vector<std::string> ListTree(const std::filesystem::path& dir);

}  // namespace rs::test
