#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace rs::test {

// While it lives, every write of this process to a regular file fails as it
// would on a full disk (the file size limit is 0, and the signal that the
// limit raises is ignored, so the write answers EFBIG). Nothing may be
// written to a log file meanwhile; output to the test runner's pipe is fine.
class FullDisk {
 public:
  FullDisk() {
    m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
    m_previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = m_saved;
    none.rlim_cur = 0;
    m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_previousHandler);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  sighandler_t m_previousHandler = SIG_DFL;
  bool m_ok = false;
};

}  // namespace rs::test
