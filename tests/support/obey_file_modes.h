#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rs::test {

// While it lives, the calling thread obeys file modes even when the test
// runs as root: the capabilities that override them are taken out of the
// thread's effective set and put back at the end (they stay permitted).
// So a test can make a folder unwritable with chmod whoever runs it; work
// done on other threads meanwhile keeps its rights.
class ObeyFileModes {
 public:
  ObeyFileModes() {
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    }
    m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~ObeyFileModes() {
    if (m_active) ::syscall(SYS_capset, &m_header, m_saved);
  }
  ObeyFileModes(const ObeyFileModes&) = delete;
  ObeyFileModes& operator=(const ObeyFileModes&) = delete;

  // False when the capabilities could not be changed.
  bool active() const { return m_active; }

 private:
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_saved[2] = {};
  bool m_active = false;
};

}  // namespace rs::test
