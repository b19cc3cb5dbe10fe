#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(InstanceLockTest, ALinkInTheLocksPlaceIsNotFollowed) {
  test::TempFolder folder;
  const std::filesystem::path store = folder / "registry.db";
  std::filesystem::create_symlink(folder / "elsewhere", store.string() + ".lock");
  EXPECT_EQ(InstanceLock(store).state(), InstanceLock::State::Failed);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace rs
