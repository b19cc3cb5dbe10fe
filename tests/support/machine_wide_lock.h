#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace rs::test {

// Holds an exclusive lock on a file for its lifetime, waiting up to a minute
// for it. CTest's RESOURCE_LOCK keeps the tests of one run that share a fixed
// port apart; this also keeps them apart from a run in another build folder
// at the same time.
class MachineWideLock {
 public:
  explicit MachineWideLock(const std::filesystem::path& file) {
    m_fd = open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (m_fd < 0) return;
    for (int i = 0; i < 6000 && !m_held; ++i) {
      m_held = flock(m_fd, LOCK_EX | LOCK_NB) == 0;
      if (!m_held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~MachineWideLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  MachineWideLock(const MachineWideLock&) = delete;
  MachineWideLock& operator=(const MachineWideLock&) = delete;
  bool held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};

}  // namespace rs::test
