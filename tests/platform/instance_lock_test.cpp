#include "platform/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "temp_folder.h"

namespace rs {
namespace {

TEST(InstanceLockTest, OneHolderPerStoreFileUntilItGoes) {
  test::TempFolder folder;
  const std::filesystem::path store = folder / "config" / "registry.db";
  {
    InstanceLock first(store);
    ASSERT_EQ(first.state(), InstanceLock::State::Held);
    EXPECT_EQ(first.path(), store.string() + ".lock");
    EXPECT_TRUE(std::filesystem::is_directory(store.parent_path()));
    InstanceLock second(store);
    EXPECT_EQ(second.state(), InstanceLock::State::HeldByOther);
    InstanceLock elsewhere(folder / "other.db");
    EXPECT_EQ(elsewhere.state(), InstanceLock::State::Held);
  }
  InstanceLock again(store);
  EXPECT_EQ(again.state(), InstanceLock::State::Held);
}

TEST(InstanceLockTest, AKilledHolderLeavesNoLockBehind) {
  test::TempFolder folder;
  const std::filesystem::path store = folder / "registry.db";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock held(store);
    const char answer = held.state() == InstanceLock::State::Held ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    std::_Exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(InstanceLock(store).state(), InstanceLock::State::HeldByOther);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(InstanceLock(store).state(), InstanceLock::State::Held);
}

// Whatever is planted in the lock's place is not taken for the lock: a link
// (not followed), a pipe, a folder, a file of another user (who could hold
// or remove it). Each says why.
TEST(InstanceLockTest, ALockThatIsNotOursIsNotTaken) {
  struct Case {
    const char* name;
    std::function<bool(const std::filesystem::path& lock, const std::filesystem::path& folder)> plant;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"link",
       [](const auto& lock, const auto& folder) {
         std::filesystem::create_symlink(folder / "elsewhere", lock);
         return true;
       },
       "symbolic link"},
      {"pipe", [](const auto& lock, const auto&) { return ::mkfifo(lock.c_str(), 0600) == 0; },
       "regular file"},
      {"folder", [](const auto& lock, const auto&) { return std::filesystem::create_directory(lock); },
       "directory"},
      {"another user's file",
       [](const auto& lock, const auto&) {
         const int fd = ::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
         if (fd < 0) return false;
         ::close(fd);
         // Only a privileged test can give a file away; otherwise the open of
         // a file of another user already fails.
         return ::chown(lock.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) == 0;
       },
       "another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const std::filesystem::path store = folder / "registry.db";
    if (!c.plant(store.string() + ".lock", folder.path())) {
      std::printf("%s: cannot be planted here, left out\n", c.name);
      continue;
    }
    const InstanceLock lock(store);
    EXPECT_EQ(lock.state(), InstanceLock::State::Failed);
    EXPECT_NE(lock.reason().find(c.reason), std::string::npos) << lock.reason();
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  }
}

// The store's folder as another user may have left it: given away, or open
// to everyone's writes. The lock is not taken there and nothing is made in
// it; a folder that is the user's alone, or readable by others, is used.
TEST(InstanceLockTest, AStoreFolderThatIsNotTheUsersAloneIsRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    bool givenAway;
    const char* reason;  // empty: the lock is taken
  };
  const std::vector<Case> cases = {
      {"the user's alone", 0700, false, ""},
      {"readable by others", 0755, false, ""},
      {"writable by everyone", 0777, false, "other users can write to it (mode 0777)"},
      {"writable by the group", 0770, false, "other users can write to it (mode 0770)"},
      {"another user's", 0700, true, "it belongs to another user (uid "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder root;
    const std::filesystem::path folder = root / "OrchardGateworks";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    // Only a privileged test can give a folder away.
    if (c.givenAway && ::chown(folder.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
      std::printf("%s: cannot be planted here, left out\n", c.name);
      continue;
    }
    const std::filesystem::path store = folder / "registry.db";
    const InstanceLock lock(store);
    if (c.reason[0] == '\0') {
      EXPECT_EQ(lock.state(), InstanceLock::State::Held) << lock.reason();
      EXPECT_TRUE(lock.refusedFolder().empty());
      continue;
    }
    EXPECT_EQ(lock.state(), InstanceLock::State::Failed);
    EXPECT_EQ(lock.reason().rfind(c.reason, 0), 0u) << lock.reason();
    EXPECT_EQ(lock.refusedFolder(), folder);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the lock was made in the folder";
    ::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1));
  }
}

}  // namespace
}  // namespace rs
