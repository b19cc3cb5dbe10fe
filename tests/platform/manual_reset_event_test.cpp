/*
 * Checks that a wait on a list of manual-reset events gives the index of the first set one, or -1
 * when time runs out. The real clock is also woken from another thread. The test clock moves its
 * own time instead.
 */
#include "platform/manual_reset_event.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "test_clock.h"

namespace rs {
namespace {

TEST(ManualResetEvent, StaysSetUntilResetAndTheFirstInOrderWins) {
  ManualResetEvent a, b, c;
  std::array<ManualResetEvent*, 3> events{&a, &b, &c};
  EXPECT_EQ(FirstSetEvent(events), -1);
  // c is set before b, yet b wins with index 1: the place in the array decides, not the order of
  // setting.
  c.Set();
  b.Set();
  EXPECT_EQ(RealClock().WaitForEvents(events, 0), 1);
  EXPECT_EQ(RealClock().WaitForEvents(events, 0), 1) << "a manual-reset event stays set";
  b.Reset();
  EXPECT_EQ(RealClock().WaitForEvents(events, 0), 2);
  c.Reset();
  EXPECT_EQ(RealClock().WaitForEvents(events, 10), -1);
}

TEST(ManualResetEvent, RealWaitWakesWhenAnotherThreadSets) {
  ManualResetEvent stop;
  std::array<ManualResetEvent*, 1> events{&stop};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Set();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RealClock().WaitForEvents(events, 60'000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  setter.join();
}

TEST(ManualResetEvent, TestClockWaitTakesTheWholeTimeUnlessAlreadySet) {
  test::TestClock clock;
  ManualResetEvent event;
  std::array<ManualResetEvent*, 1> events{&event};
  const int64_t start = clock.NowMs();
  EXPECT_EQ(clock.WaitForEvents(events, 500), -1);
  EXPECT_EQ(clock.NowMs() - start, 500);
  // The event is set during the second wait, which still takes its full 500 ms. The third adds
  // nothing, hence 1000 in total.
  clock.SetOnPause([&](uint32_t) { event.Set(); });
  EXPECT_EQ(clock.WaitForEvents(events, 500), 0) << "set during the wait";
  EXPECT_EQ(clock.WaitForEvents(events, 500), 0);
  EXPECT_EQ(clock.NowMs() - start, 1000) << "a set event answers at once";
}

}  // namespace
}  // namespace rs
