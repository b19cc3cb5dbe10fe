#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/user_folders.h"

namespace rs {

InstanceLock::InstanceLock(const std::filesystem::path& storeFile) : m_path(storeFile.string() + ".lock") {
  if (storeFile.empty() || !MakeUserFolders(storeFile.parent_path())) return;
  // O_NOFOLLOW: a link planted in the lock's place is refused, not followed.
  m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) return;
  int rc;
  do {
    rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    m_state = State::Held;
  } else if (errno == EWOULDBLOCK) {
    m_state = State::HeldByOther;
  }
}

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace rs
