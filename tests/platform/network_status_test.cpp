/*
 * Checks how addresses are judged to mean online or offline. OwnAddressIsOnline looks at a bare
 * IPv4 address, while HasLiveNetworkAddress weighs interface flags and addresses together, on
 * lists built by hand with V4 and V6. The last test reads the real interfaces of the machine, so
 * it needs a loopback interface that is up.
 */
#include "platform/network_status.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

namespace rs {
namespace {

TEST(OwnAddressIsOnline, OnlyLoopbackOfTheForm127_0IsOffline) {
  struct Case {
    std::array<uint8_t, 4> address;
    bool online;
  };
  const std::vector<Case> cases = {
      {{127, 0, 0, 1}, false}, {{127, 0, 1, 1}, false},  {{127, 0, 255, 254}, false},
      {{127, 1, 0, 1}, true},  {{127, 255, 0, 1}, true}, {{192, 168, 1, 20}, true},
      {{10, 0, 0, 5}, true},   {{0, 0, 0, 0}, true},     {{128, 0, 0, 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnAddressIsOnline(c.address), c.online) << int{c.address[0]} << "." << int{c.address[1]} << "."
                                                       << int{c.address[2]} << "." << int{c.address[3]};
  }
}

// An IPv4 address fills just the first four of the sixteen bytes an entry has room for.
InterfaceAddress V4(unsigned flags, std::array<uint8_t, 4> a) {
  InterfaceAddress entry;
  entry.flags = flags;
  entry.family = InterfaceAddress::Family::IPv4;
  std::copy(a.begin(), a.end(), entry.bytes.begin());
  return entry;
}

InterfaceAddress V6(unsigned flags, std::array<uint8_t, 16> a) {
  InterfaceAddress entry;
  entry.flags = flags;
  entry.family = InterfaceAddress::Family::IPv6;
  entry.bytes = a;
  return entry;
}

TEST(HasLiveNetworkAddress, NeedsAnInterfaceUpAndRunningWithAUsableAddress) {
  // Both flags are needed: an interface may be up without a carrier, and then it does not count.
  constexpr unsigned kLive = IFF_UP | IFF_RUNNING;
  const InterfaceAddress loopback4 = V4(kLive | IFF_LOOPBACK, {127, 0, 0, 1});
  const InterfaceAddress loopback6 =
      V6(kLive | IFF_LOOPBACK, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const std::array<uint8_t, 16> global6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  const std::array<uint8_t, 16> linkLocal6{0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                           0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
  const std::array<uint8_t, 16> uniqueLocal6{0xfd, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  InterfaceAddress packet;  // an interface's link-layer entry, no IP address
  packet.flags = kLive;

  struct Case {
    const char* what;
    std::vector<InterfaceAddress> addresses;
    bool online;
  };
  const std::vector<Case> cases = {
      {"no interfaces", {}, false},
      {"loopback only", {loopback4, loopback6}, false},
      {"private IPv4 on a live interface", {loopback4, V4(kLive, {192, 168, 1, 20})}, true},
      {"public IPv4", {V4(kLive, {203, 0, 113, 7})}, true},
      {"interface down", {V4(IFF_RUNNING, {192, 168, 1, 20})}, false},
      {"interface up but no carrier", {V4(IFF_UP, {192, 168, 1, 20})}, false},
      {"self-assigned link-local IPv4", {V4(kLive, {169, 254, 10, 1})}, false},
      {"169.255 is not link-local", {V4(kLive, {169, 255, 10, 1})}, true},
      {"127.0.x.x on an ordinary interface", {V4(kLive, {127, 0, 1, 1})}, false},
      {"unspecified IPv4", {V4(kLive, {0, 0, 0, 0})}, false},
      {"global IPv6", {loopback4, V6(kLive, global6)}, true},
      {"unique-local IPv6", {V6(kLive, uniqueLocal6)}, true},
      {"link-local IPv6 only", {V6(kLive, linkLocal6)}, false},
      {"global IPv6 on a down interface", {V6(IFF_UP, global6)}, false},
      {"link-layer entry only", {packet}, false},
      {"one good among bad",
       {loopback4, V4(kLive, {169, 254, 1, 1}), V6(kLive, linkLocal6), V4(kLive, {10, 1, 2, 3})},
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasLiveNetworkAddress(c.addresses), c.online) << c.what;
  }
}

TEST(ReadInterfaceAddresses, FindsTheLoopbackInterface) {
  const std::vector<InterfaceAddress> addresses = ReadInterfaceAddresses();
  bool found = false;
  for (const InterfaceAddress& a : addresses) {
    // Comparing byte by byte also pins down the order: 127 must come first, where a reversed
    // address would start with 1.
    if (a.family == InterfaceAddress::Family::IPv4 && (a.flags & IFF_LOOPBACK) && (a.flags & IFF_UP) &&
        a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 1) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "127.0.0.1 on a loopback interface, in network byte order";
}

}  // namespace
}  // namespace rs
