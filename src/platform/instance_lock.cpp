#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/user_folders.h"

namespace rs {

InstanceLock::InstanceLock(const std::filesystem::path& storeFile) : m_path(storeFile.string() + ".lock") {
  if (storeFile.empty()) {
    m_reason = "no place for the store was found (neither XDG_CONFIG_HOME nor HOME is set)";
    return;
  }
  if (!MakeUserFolders(storeFile.parent_path())) {
    m_reason = "its folder " + storeFile.parent_path().string() + " cannot be made";
    return;
  }
  // A folder that another user owns or may write to can hold a store and a
  // lock of theirs: the program neither reads nor writes there.
  if (std::string refusal = FolderRefusal(storeFile.parent_path()); !refusal.empty()) {
    m_reason = std::move(refusal);
    m_refusedFolder = storeFile.parent_path();
    return;
  }
  // O_NOFOLLOW: a link planted in the lock's place is refused, not followed.
  // O_NONBLOCK: a pipe planted there does not hold the open.
  m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (m_fd < 0) {
    m_reason = errno == ELOOP ? std::string("it is a symbolic link") : SystemErrorText(errno);
    return;
  }
  // A lock that someone else can hold or remove guards nothing.
  struct stat info {};
  if (::fstat(m_fd, &info) != 0) {
    m_reason = SystemErrorText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    m_reason = "it is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    m_reason = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if (!m_reason.empty()) {
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  int rc;
  do {
    rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    m_state = State::Held;
  } else if (errno == EWOULDBLOCK) {
    m_state = State::HeldByOther;
  } else {
    m_reason = SystemErrorText(errno);
  }
}

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace rs
