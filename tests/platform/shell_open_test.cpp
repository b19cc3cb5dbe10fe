#include "platform/shell_open.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_xdg_open.h"

namespace rs {
namespace {

TEST(OpenInDesktop, TheHandlersAnswerDecides) {
  test::FakeXdgOpen xdgOpen;
  EXPECT_TRUE(OpenInDesktop("http://www.example.com/a b"));
  xdgOpen.SetExitStatus(2);
  EXPECT_FALSE(OpenInDesktop("/no/such/file.html"));
  const auto opened = xdgOpen.opened();
  ASSERT_EQ(opened.size(), 2u);
  // One argument each, as given: no shell splits or expands it.
  EXPECT_EQ(opened[0].target, "http://www.example.com/a b");
  EXPECT_EQ(opened[1].target, "/no/such/file.html");
}

TEST(OpenInDesktop, AHandlerStillBusyAtTheEndOfTheWaitHasAccepted) {
  test::FakeXdgOpen xdgOpen;
  xdgOpen.SetDelay(2);
  xdgOpen.SetExitStatus(4);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(OpenInDesktop("http://www.example.com/", 100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// xdg-open reads an argument that begins with "-" as an option and takes
// no "--" to end them: such an address is refused before any start.
TEST(OpenInDesktop, AnAddressThatLooksLikeAnOptionNeverReachesTheHandler) {
  test::FakeXdgOpen xdgOpen;
  for (const char* address : {"-", "--", "--help", "--manual", "-x http://a.example/"}) {
    EXPECT_FALSE(OpenInDesktop(address)) << address;
    EXPECT_FALSE(OpenWithDesktop(address)) << address;
  }
  EXPECT_TRUE(OpenInDesktop("http://a.example/-x"));
  const auto opened = xdgOpen.opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, "http://a.example/-x");
}

TEST(OpenInDesktop, NoHandlerIsARefusal) {
  test::NoXdgOpen none;
  EXPECT_FALSE(OpenInDesktop("http://www.example.com/"));
}

}  // namespace
}  // namespace rs
