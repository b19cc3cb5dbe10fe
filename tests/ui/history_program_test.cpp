// `ridge-sentinel --history [ADDRESS]` run as a program without a display,
// from $XDG_STATE_HOME or, when it is unset, ~/.local/state.
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "history/history_log.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

TEST(HistoryProgram, PrintsTheRecordsWithoutADisplayFromTheStateFolder) {
  test::TempFolder home;
  test::TestClock clock;
  // Both possible state folders get the same two records, so the expected rows are the same
  // whichever folder a case reads.
  for (const auto& state : {home / "state", home / ".local" / "state"}) {
    HistoryLog log(state, clock, {});
    log.Append({"http://127.0.0.1/a", 1797627005, "OK 20:50:05", 200, 12, {}});
    log.Append({"http://127.0.0.1/b", 1797627006, "Page Not Found", 404, 3, {}});
  }
  const std::string header = "address,time,status,http,ms\r\n";
  const std::string a = "http://127.0.0.1/a,2026-12-18T20:50:05Z,OK 20:50:05,200,12\r\n";
  const std::string b = "http://127.0.0.1/b,2026-12-18T20:50:06Z,Page Not Found,404,3\r\n";
  struct Case {
    // No value removes the variable from the child's environment, which sends the program to
    // .local/state under HOME.
    std::optional<std::string> stateHome;
    std::vector<std::string> arguments;
    std::string out;
  };
  // A state folder that does not exist is no error: the header alone is printed and the exit code
  // is still 0.
  const Case cases[] = {
      {(home / "state").string(), {"--history"}, header + a + b},
      {(home / "state").string(), {"--history", "http://127.0.0.1/b"}, header + b},
      {std::nullopt, {"--history", "http://127.0.0.1/a"}, header + a},
      {(home / "nothing").string(), {"--history"}, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    test::ChildProcess program;
    // These entries are laid over the test's own environment, so the display variables have to be
    // removed by name or the child would inherit them.
    ASSERT_TRUE(program.Start(RS_PROGRAM, c.arguments,
                              {{"HOME", home.path().string()},
                               {"XDG_STATE_HOME", c.stateHome},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt}}));
    ASSERT_TRUE(program.Wait(20s));
    EXPECT_TRUE(program.ExitedWith(0)) << program.Describe();
    EXPECT_EQ(program.out(), c.out);
    EXPECT_EQ(program.err(), "");
  }
}

TEST(HistoryProgram, OutputThatCannotBeWrittenIsAFailure) {
  test::TempFolder home;
  test::TestClock clock;
  {
    HistoryLog log(home / "state", clock, {});
    log.Append({"http://127.0.0.1/a", 1797627005, "OK 20:50:05", 200, 12, {}});
  }
  // A full disk: every write to the device fails.
  test::ChildProcess program;
  // The word after the script becomes $0, so the program's path needs no quoting inside the
  // script. The exec puts the program in the shell's place, so the exit code checked below is the
  // program's own.
  ASSERT_TRUE(program.Start("/bin/sh", {"-c", "exec \"$0\" --history >/dev/full", RS_PROGRAM},
                            {{"HOME", home.path().string()},
                             {"XDG_STATE_HOME", (home / "state").string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}}));
  ASSERT_TRUE(program.Wait(20s));
  EXPECT_TRUE(program.ExitedWith(1)) << program.Describe();
  // Only that something is reported is required; the wording is left open.
  EXPECT_NE(program.err(), "");
}

}  // namespace
}  // namespace rs
