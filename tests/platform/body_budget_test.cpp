// The shared allowance of body memory: it is never exceeded, a transfer
// that needs more waits for it, and transfers that each hold part of it
// never wait for each other for good.
#include "platform/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace rs {
namespace {

using Grant = BodyBudget::Grant;

TEST(BodyBudget, AYoungerLeaseIsRefusedWhereTheOldestWaits) {
  BodyBudget budget(100);
  BodyBudget::Lease oldest(budget);
  BodyBudget::Lease younger(budget);
  EXPECT_EQ(younger.Grow(70, nullptr), Grant::Granted);
  EXPECT_EQ(oldest.Grow(20, nullptr), Grant::Granted);
  EXPECT_EQ(younger.Grow(20, nullptr), Grant::Refused) << "past the total";
  EXPECT_EQ(younger.Held(), 70u);

  // The oldest waits with what it holds until the younger lets go.
  std::thread waiting([&] { EXPECT_EQ(oldest.Grow(60, nullptr), Grant::Granted); });
  younger.ReleaseAll();
  waiting.join();
  EXPECT_EQ(oldest.Held(), 80u);
  EXPECT_EQ(budget.Peak(), 90u);
  // More than the whole allowance is never waited for.
  EXPECT_EQ(oldest.Grow(21, nullptr), Grant::Refused);
}

TEST(BodyBudget, ACancelEndsTheWaits) {
  BodyBudget budget(10);
  BodyBudget::Lease oldest(budget);
  BodyBudget::Lease younger(budget);
  ASSERT_EQ(younger.Grow(10, nullptr), Grant::Granted);
  std::atomic<bool> cancel{true};
  EXPECT_EQ(oldest.Grow(5, &cancel), Grant::Cancelled);
  younger.ReleaseAll();
  ASSERT_EQ(oldest.Grow(10, nullptr), Grant::Granted);
  EXPECT_FALSE(younger.WaitForRoom(5, &cancel));
}

// A transfer that starts over waits holding nothing and begins again with
// the room it wanted in hand, so that another one cannot take it meanwhile.
TEST(BodyBudget, AWaitForRoomEndsWithTheRoomTaken) {
  BodyBudget budget(100);
  BodyBudget::Lease oldest(budget);
  BodyBudget::Lease younger(budget);
  BodyBudget::Lease youngest(budget);
  ASSERT_EQ(oldest.Grow(100, nullptr), Grant::Granted);
  std::thread waiting([&] { EXPECT_TRUE(younger.WaitForRoom(60, nullptr)); });
  oldest.ReleaseAll();
  waiting.join();
  EXPECT_EQ(younger.Held(), 60u);
  std::thread next([&] { EXPECT_TRUE(youngest.WaitForRoom(60, nullptr)); });
  younger.ReleaseAll();
  next.join();
  EXPECT_EQ(youngest.Held(), 60u);
  EXPECT_EQ(budget.Peak(), 100u);
}

// Many transfers, each growing its body a piece at a time to most of the
// allowance, as the internet client does: refused, a transfer lets go of
// everything, waits for room and starts over. Every one ends with its
// whole body and the allowance is never exceeded.
TEST(BodyBudget, TransfersHoldingPartsOfItAllEnd) {
  constexpr size_t kTotal = 1 << 20;
  constexpr int kTransfers = 16;
  std::atomic<int> startedOver{0};
  // Whether the bodies meet depends on how the threads are run: a round
  // whose transfers happened to run one after the other is run again.
  for (int round = 0; round < 20 && startedOver.load() == 0; ++round) {
    BodyBudget budget(kTotal);
    std::atomic<int> whole{0};
    std::latch holding(kTransfers);
    std::vector<std::thread> transfers;
    for (int t = 0; t < kTransfers; ++t) {
      transfers.emplace_back([&, t] {
        // Different sizes and pieces, so that the holdings interleave.
        const size_t body = kTotal / 2 + static_cast<size_t>(t) * (kTotal / 40);
        const size_t piece = 4096 * static_cast<size_t>(1 + t % 5);
        BodyBudget::Lease lease(budget);
        // All of them hold their first piece before any grows on.
        ASSERT_EQ(lease.Grow(piece, nullptr), Grant::Granted);
        holding.arrive_and_wait();
        for (size_t wanted = 0;;) {
          bool refused = false;
          while (lease.Held() < body && !refused) {
            refused = lease.Grow(std::min(piece, body - lease.Held()), nullptr) != Grant::Granted;
            if (refused) wanted = lease.Held() + piece;
          }
          if (!refused) break;
          ++startedOver;
          lease.ReleaseAll();
          lease.WaitForRoom(wanted, nullptr);
        }
        ++whole;
      });
    }
    for (std::thread& transfer : transfers) transfer.join();
    EXPECT_EQ(whole, kTransfers);
    EXPECT_LE(budget.Peak(), kTotal);
  }
  EXPECT_GT(startedOver, 0) << "the bodies never competed for the allowance";
}

}  // namespace
}  // namespace rs
