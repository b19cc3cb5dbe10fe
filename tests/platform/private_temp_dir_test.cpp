/*
 * Checks which folder PrivateTempDir picks for temporary files, and that nobody but the given
 * owner can get into it. Each test builds a TempDirPlaces (runtime folder, TMPDIR, owner), spoils
 * one part of it and asks for Folder(). The expected order is a fixed name under the runtime
 * folder, then a unique name under TMPDIR, then an empty string. Because the two places are
 * separate folders, the start of the returned path shows which one was taken.
 */
#include "platform/private_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

// The rights of a directory (not a link to one); 0 for anything else.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so a link to a directory fails the check below instead of
  // passing with its target's rights.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  // The mask keeps the set-id and sticky bits too, so a comparison with 0700 also fails when one
  // of those is set.
  return S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A runtime folder and a TMPDIR of the test's own, both private.
class PrivateTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the names built below would be relative and land in the working
    // directory.
    ASSERT_FALSE(m_runtime.path().empty());
    ASSERT_FALSE(m_tmp.path().empty());
  }

  TempDirPlaces Places() const { return {m_runtime.path().string(), m_tmp.path().string(), ::geteuid()}; }
  std::string RuntimeFolder() const { return (m_runtime / "ridge-sentinel").string(); }
  std::string TmpPrefix() const { return (m_tmp / "ridge-sentinel-").string(); }

  test::TempFolder m_runtime;
  test::TempFolder m_tmp;
};

TEST_F(PrivateTempDirTest, UsesTheRuntimeFolderMadePrivate) {
  PrivateTempDir dir(Places());
  EXPECT_EQ(dir.Folder(), RuntimeFolder() + "/");
  EXPECT_EQ(ModeOf(RuntimeFolder()), 0700u);
  EXPECT_EQ(dir.FilePath("temp_ruvavud_help.html"), RuntimeFolder() + "/temp_ruvavud_help.html");
  // Kept for the run.
  EXPECT_EQ(dir.Folder(), RuntimeFolder() + "/");
}

TEST_F(PrivateTempDirTest, WithoutRuntimeFolderMakesAUniqueOneUnderTmpdir) {
  TempDirPlaces places = Places();
  places.runtimeDir.clear();
  PrivateTempDir dir(places);
  const std::string folder = dir.Folder();
  ASSERT_TRUE(StartsWith(folder, TmpPrefix())) << folder;
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(dir.Folder(), folder);
  // Another run gets a folder of its own.
  PrivateTempDir other(places);
  // The first object is still alive here, so both folders exist at once and must differ in name.
  EXPECT_NE(other.Folder(), folder);
}

TEST_F(PrivateTempDirTest, RuntimeFolderThatOthersMayWriteIsNotUsed) {
  ASSERT_EQ(::chmod(m_runtime.path().c_str(), 0777), 0);
  PrivateTempDir dir(Places());
  EXPECT_TRUE(StartsWith(dir.Folder(), TmpPrefix())) << dir.Folder();
  EXPECT_FALSE(fs::exists(RuntimeFolder()));
}

TEST_F(PrivateTempDirTest, ExistingFolderWithWiderRightsIsNotUsed) {
  ASSERT_EQ(::mkdir(RuntimeFolder().c_str(), 0700), 0);
  // The umask can only take rights away from mkdir's mode; chmod sets exactly 0755.
  ASSERT_EQ(::chmod(RuntimeFolder().c_str(), 0755), 0);
  PrivateTempDir dir(Places());
  EXPECT_TRUE(StartsWith(dir.Folder(), TmpPrefix())) << dir.Folder();
  // Left as it was: not ours to change.
  EXPECT_EQ(ModeOf(RuntimeFolder()), 0755u);
}

TEST_F(PrivateTempDirTest, FolderOfAnotherUserIsNotUsed) {
  ASSERT_EQ(::mkdir(RuntimeFolder().c_str(), 0700), 0);
  TempDirPlaces places = Places();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(RuntimeFolder().c_str(), 65534, 65534), 0);
  } else {
    // Without the right to give the folder away, the folder and its parent
    // are checked against a user who is not their owner; nothing can be used.
    places.owner = ::geteuid() + 1;
  }
  PrivateTempDir dir(places);
  const std::string folder = dir.Folder();
  EXPECT_NE(folder, RuntimeFolder() + "/");
  // Run as root, only the runtime subfolder changed hands; TMPDIR still matches places.owner, so
  // the fallback works.
  if (::geteuid() == 0) {
    EXPECT_TRUE(StartsWith(folder, TmpPrefix())) << folder;
  }
}

TEST_F(PrivateTempDirTest, LinkAtTheFolderNameIsNotFollowed) {
  test::TempFolder elsewhere;
  fs::create_directory_symlink(elsewhere.path(), RuntimeFolder());
  PrivateTempDir dir(Places());
  EXPECT_TRUE(StartsWith(dir.Folder(), TmpPrefix())) << dir.Folder();
}

TEST_F(PrivateTempDirTest, RelativeTmpdirMeansTmp) {
  TempDirPlaces places{"", "relative/tmp", ::geteuid()};
  PrivateTempDir dir(places);
  const std::string folder = dir.Folder();
  EXPECT_TRUE(StartsWith(folder, "/tmp/ridge-sentinel-")) << folder;
  // This folder lies in the real /tmp, outside the fixture's folders, so the test has to remove it
  // itself.
  dir.RemoveIfEmpty();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PrivateTempDirTest, FolderThatWentAwayIsMadeAgainAtTheSamePlace) {
  TempDirPlaces places = Places();
  places.runtimeDir.clear();
  PrivateTempDir dir(places);
  const std::string folder = dir.Folder();
  ASSERT_FALSE(folder.empty());
  fs::remove_all(folder);
  // The object remembers the unique name, so paths handed out earlier become valid again.
  EXPECT_EQ(dir.Folder(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST_F(PrivateTempDirTest, SomethingElseAtTheNameOfAGoneFolderIsNotUsed) {
  TempDirPlaces places = Places();
  places.runtimeDir.clear();
  PrivateTempDir dir(places);
  std::string folder = dir.Folder();
  ASSERT_FALSE(folder.empty());
  // A link has to be made at the bare name; with the slash the path would mean the directory
  // behind it.
  folder.pop_back();
  fs::remove_all(folder);
  test::TempFolder elsewhere;
  fs::create_directory_symlink(elsewhere.path(), folder);
  const std::string now = dir.Folder();
  EXPECT_TRUE(StartsWith(now, TmpPrefix())) << now;
  EXPECT_NE(now, folder + "/");
}

TEST_F(PrivateTempDirTest, NoFolderWhenNoPlaceIsPrivate) {
  // Every folder that can be made belongs to this process's user, not to the
  // one asked for.
  TempDirPlaces places = Places();
  places.owner = ::geteuid() + 1;
  PrivateTempDir dir(places);
  EXPECT_EQ(dir.Folder(), "");
  EXPECT_EQ(dir.FilePath("temp_ruvavud_help.html"), "");
  EXPECT_TRUE(fs::is_empty(m_tmp.path())) << "a folder made and found wanting is removed again";
  // Must also be harmless when no folder was ever obtained.
  dir.RemoveIfEmpty();
}

TEST_F(PrivateTempDirTest, RemoveIfEmptyKeepsAFolderWithFiles) {
  PrivateTempDir dir(Places());
  const std::string file = dir.FilePath("page.html");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // removal is tried.
  std::ofstream(file) << "x";
  dir.RemoveIfEmpty();
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
  dir.RemoveIfEmpty();
  EXPECT_FALSE(fs::exists(RuntimeFolder()));
}

}  // namespace
}  // namespace rs
