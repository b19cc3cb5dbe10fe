#pragma once

#include <filesystem>
#include <string>

namespace rs {

// A lock that one process at a time holds on a store file: an advisory lock
// (flock) on "<store>.lock" beside it. The kernel releases it when the
// process ends, however it ends, so a copy that was killed never blocks the
// next start.
class InstanceLock final {
 public:
  enum class State {
    Held,         // this process holds the lock
    HeldByOther,  // another process holds it
    Failed,       // the lock file cannot be made, is not ours, or cannot be locked
  };

  // Tries once, without waiting; makes the store's folder when it is missing.
  explicit InstanceLock(const std::filesystem::path& storeFile);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return m_state; }
  const std::filesystem::path& path() const { return m_path; }
  // Failed: why, in words ("it is a symbolic link").
  const std::string& reason() const { return m_reason; }
  // Failed because of the store's folder (reason() says why): that folder.
  const std::filesystem::path& refusedFolder() const { return m_refusedFolder; }

 private:
  std::filesystem::path m_path;
  std::string m_reason;
  std::filesystem::path m_refusedFolder;
  int m_fd = -1;
  State m_state = State::Failed;
};

}  // namespace rs
