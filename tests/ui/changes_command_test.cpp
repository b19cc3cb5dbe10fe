// `ridge-sentinel --changes ADDRESS` run as a program without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "child_process.h"
#include "pagetext/page_text_store.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

TEST(ChangesCommand, PrintsTheKeptChangeWithoutADisplayOrSaysThereIsNone) {
  test::TempFolder home;
  test::TestClock clock;
  PageTextStore store(home / "cache", clock);
  store.Keep("http://127.0.0.1/a", {1, 1, 1, 1}, "<p>old</p>", false);
  clock.Advance(90'000);
  store.Keep("http://127.0.0.1/a", {2, 2, 2, 2}, "<p>new</p>", true);
  store.Keep("http://127.0.0.1/b", {1, 1, 1, 1}, "<p>only a base</p>", false);

  struct Case {
    std::string address;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"http://127.0.0.1/a", 0,
       "--- http://127.0.0.1/a 2023-11-14 22:13:20\n+++ http://127.0.0.1/a 2023-11-14 22:14:50\n"
       "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n",
       ""},
      {"http://127.0.0.1/b", 1, "", "No change of http://127.0.0.1/b is kept.\n"},
      {"http://127.0.0.1/none", 1, "", "No change of http://127.0.0.1/none is kept.\n"},
  };
  for (const Case& c : cases) {
    test::ChildProcess program;
    ASSERT_TRUE(program.Start(RS_PROGRAM, {"--changes", c.address},
                              {{"HOME", home.path().string()},
                               {"XDG_CACHE_HOME", (home / "cache").string()},
                               {"TZ", "UTC"},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt}}));
    ASSERT_TRUE(program.Wait(20s)) << c.address;
    EXPECT_TRUE(program.ExitedWith(c.code)) << c.address << ": " << program.Describe();
    EXPECT_EQ(program.out(), c.out) << c.address;
    EXPECT_EQ(program.err(), c.err) << c.address;
  }
}

TEST(ChangesCommand, OutputThatCannotBeWrittenIsAFailure) {
  test::TempFolder home;
  test::TestClock clock;
  PageTextStore store(home / "cache", clock);
  store.Keep("http://127.0.0.1/a", {1, 1, 1, 1}, "<p>old</p>", false);
  store.Keep("http://127.0.0.1/a", {2, 2, 2, 2}, "<p>new</p>", true);
  // A full disk: every write to the device fails.
  test::ChildProcess program;
  ASSERT_TRUE(program.Start("/bin/sh",
                            {"-c", "exec \"$0\" --changes http://127.0.0.1/a >/dev/full", RS_PROGRAM},
                            {{"HOME", home.path().string()},
                             {"XDG_CACHE_HOME", (home / "cache").string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}}));
  ASSERT_TRUE(program.Wait(20s));
  EXPECT_TRUE(program.ExitedWith(1)) << program.Describe();
  EXPECT_EQ(program.err(), "ridge-sentinel: the change cannot be written (No space left on device)\n");
}

}  // namespace
}  // namespace rs
