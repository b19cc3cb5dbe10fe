#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rs {

// The computer's own address rule: an IPv4 address of the form 127.0.x.x
// means no live network; any other address (127.1.0.1 included) means one.
bool OwnAddressIsOnline(const std::array<uint8_t, 4>& ipv4);

// One address of one network interface, as getifaddrs reports it.
struct InterfaceAddress {
  enum class Family { Other, IPv4, IPv6 };
  unsigned flags = 0;  // IFF_UP, IFF_RUNNING, IFF_LOOPBACK ...
  Family family = Family::Other;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four, network order
};

// Online when some interface other than loopback is up and running with an
// IPv4 address outside 169.254.0.0/16 that the own-address rule accepts, or
// with a global IPv6 address. Distributions map the computer's own name to
// 127.0.1.1 whether or not a network is up, so the name alone says nothing.
bool HasLiveNetworkAddress(const std::vector<InterfaceAddress>& addresses);

// The addresses of every interface; empty when they cannot be read.
std::vector<InterfaceAddress> ReadInterfaceAddresses();

}  // namespace rs
