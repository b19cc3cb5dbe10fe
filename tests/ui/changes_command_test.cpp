// `ridge-sentinel --changes ADDRESS` run as a program without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine/site_list.h"
#include "pagetext/page_text_store.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

// The stored list of the program in `home`: one row per address.
void StoreList(const test::TempFolder& home, const std::vector<std::string>& addresses) {
  // The folder must lie under the XDG_CONFIG_HOME that CommandEnvironment sets, or the program
  // finds no rows.
  RegistryStore store(home / "config/OrchardGateworks/registry.db");
  SiteList table;
  for (const std::string& address : addresses) table.AppendRow(address, "", {});
  ASSERT_EQ(SaveSites(store, table).kind, StoreSaveResult::Kind::Saved);
}

// TZ pins the times in the expected diff headers; the cache folder is the one the tests'
// PageTextStore writes to.
test::ChildProcess::EnvChanges CommandEnvironment(const test::TempFolder& home) {
  return {{"HOME", home.path().string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"TZ", "UTC"},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt}};
}

// "old" and then "new" kept for the address, a confirmed change.
void KeepChange(const test::TempFolder& home, const std::string& address) {
  // The clock is not moved between the two texts, so both carry the same time.
  test::TestClock clock;
  PageTextStore store(home / "cache", clock);
  store.Keep(address, {1, 1, 1, 1}, "<p>old</p>", false);
  store.Keep(address, {2, 2, 2, 2}, "<p>new</p>", true);
}

TEST(ChangesCommand, PrintsTheKeptChangeWithoutADisplayOrSaysWhyNot) {
  test::TempFolder home;
  test::TestClock clock;
  PageTextStore store(home / "cache", clock);
  store.Keep("http://127.0.0.1/a", {1, 1, 1, 1}, "<p>old</p>", false);
  // 90'000 ms is 90 s: the first text is kept at 22:13:20 and the second at 22:14:50. The clock
  // then stands still, so both headers of the controls case show 22:14:50.
  clock.Advance(90'000);
  store.Keep("http://127.0.0.1/a", {2, 2, 2, 2}, "<p>new</p>", true);
  // A single text leaves nothing to compare it with, so the command reports no change and exits
  // with 1.
  store.Keep("http://127.0.0.1/b", {1, 1, 1, 1}, "<p>only a base</p>", false);
  store.Keep("http://127.0.0.1/markup", {1, 1, 1, 1}, "<p class=\"x\">same</p>", false);
  // Only the class attribute differs, so a change is kept although the text taken from both pages
  // is equal.
  store.Keep("http://127.0.0.1/markup", {2, 2, 2, 2}, "<p class=\"y\">same</p>", true);
  // ESC, BEL, CSI as U+009B and a NEL (U+0085) in the page's text.
  store.Keep("http://127.0.0.1/controls", {1, 1, 1, 1}, "<pre>plain</pre>", false);
  // The literal is split after \x9B because a hex escape takes every hex digit that follows, and
  // the 2 of "2J" would join it.
  store.Keep("http://127.0.0.1/controls", {2, 2, 2, 2},
             "<pre>\x1b[31mred\x07 \xC2\x9B"
             "2J\tnext\xC2\x85 caf\xC3\xA9</pre>",
             true);
  // The texts of an address no row carries any more.
  store.Keep("http://127.0.0.1/gone", {1, 1, 1, 1}, "<p>old</p>", false);
  store.Keep("http://127.0.0.1/gone", {2, 2, 2, 2}, "<p>new</p>", true);
  // /none is a row without kept texts, while /gone has texts but no row; the two give different
  // messages.
  StoreList(home, {"http://127.0.0.1/a", "http://127.0.0.1/b", "http://127.0.0.1/none",
                   "http://127.0.0.1/markup", "http://127.0.0.1/controls"});

  // Only a diff goes to standard output; each explanation goes to standard error. The code is 0
  // when a change is kept, even one of markup alone, and 1 otherwise.
  struct Case {
    std::string address;
    int code;
    std::string out;
    std::string err;
  };
  // The control characters vanish without a replacement while the tab and the é stay, so what is
  // left of the colour sequence is a plain "[31m". The last case expects the same of an address
  // echoed in a message.
  const Case cases[] = {
      {"http://127.0.0.1/a", 0,
       "--- http://127.0.0.1/a 2023-11-14 22:13:20\n+++ http://127.0.0.1/a 2023-11-14 22:14:50\n"
       "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n",
       ""},
      {"http://127.0.0.1/b", 1, "", "No change of http://127.0.0.1/b is kept.\n"},
      {"http://127.0.0.1/none", 1, "", "No change of http://127.0.0.1/none is kept.\n"},
      {"http://127.0.0.1/markup", 0, "", "The page changed only in its markup; its text is the same\n"},
      {"http://127.0.0.1/controls", 0,
       "--- http://127.0.0.1/controls 2023-11-14 22:14:50\n+++ http://127.0.0.1/controls 2023-11-14 "
       "22:14:50\n"
       "@@ -1 +1 @@\n-plain\n\\ No newline at end of file\n+[31mred 2J\tnext caf\xC3\xA9\n"
       "\\ No newline at end of file\n",
       ""},
      {"http://127.0.0.1/gone", 1, "", "No row has the address http://127.0.0.1/gone.\n"},
      {"http://127.0.0.1/\x1b]0;title\x07", 1, "", "No row has the address http://127.0.0.1/]0;title.\n"},
  };
  for (const Case& c : cases) {
    test::ChildProcess program;
    ASSERT_TRUE(program.Start(RS_PROGRAM, {"--changes", c.address}, CommandEnvironment(home)));
    ASSERT_TRUE(program.Wait(20s)) << c.address;
    // A wrong result lets the remaining addresses run; a program that does not start or end within
    // 20 s stops the test.
    EXPECT_TRUE(program.ExitedWith(c.code)) << c.address << ": " << program.Describe();
    EXPECT_EQ(program.out(), c.out) << c.address;
    EXPECT_EQ(program.err(), c.err) << c.address;
  }
}

// The texts are kept but StoreList is not called, so the missing row decides the answer.
TEST(ChangesCommand, WithNoStoredListNoRowHasTheAddressAndNoStoreIsMade) {
  test::TempFolder home;
  KeepChange(home, "http://127.0.0.1/a");
  test::ChildProcess program;
  ASSERT_TRUE(program.Start(RS_PROGRAM, {"--changes", "http://127.0.0.1/a"}, CommandEnvironment(home)));
  ASSERT_TRUE(program.Wait(20s));
  EXPECT_TRUE(program.ExitedWith(1)) << program.Describe();
  EXPECT_EQ(program.err(), "No row has the address http://127.0.0.1/a.\n");
  // Looking up an address must not create the config folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home / "config"));
}

// Both a row and a kept change are needed, or the command would end before it has a diff to write.
TEST(ChangesCommand, OutputThatCannotBeWrittenIsAFailure) {
  test::TempFolder home;
  KeepChange(home, "http://127.0.0.1/a");
  StoreList(home, {"http://127.0.0.1/a"});
  // A full disk: every write to the device fails.
  test::ChildProcess program;
  // The shell takes the argument after the script as $0, which spares quoting the program's path
  // inside it. With exec the program replaces the shell, so the exit code and the messages are its
  // own.
  ASSERT_TRUE(program.Start("/bin/sh",
                            {"-c", "exec \"$0\" --changes http://127.0.0.1/a >/dev/full", RS_PROGRAM},
                            {{"HOME", home.path().string()},
                             {"XDG_CACHE_HOME", (home / "cache").string()},
                             {"XDG_CONFIG_HOME", (home / "config").string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}}));
  ASSERT_TRUE(program.Wait(20s));
  EXPECT_TRUE(program.ExitedWith(1)) << program.Describe();
  EXPECT_EQ(program.err(), "ridge-sentinel: the change cannot be written (No space left on device)\n");
}

}  // namespace
}  // namespace rs
