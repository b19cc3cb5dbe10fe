/*
 * Judges whether the computer is online from its interface addresses alone, sending nothing: one
 * function copies the kernel's list, another tests each entry's flags and then its address, and
 * the first entry that passes settles it.
 */
#include "platform/network_status.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace rs {
namespace {

bool IsLiveIPv4(const std::array<uint8_t, 16>& b) {
  const std::array<uint8_t, 4> ipv4{b[0], b[1], b[2], b[3]};
  if (ipv4 == std::array<uint8_t, 4>{0, 0, 0, 0}) return false;
  if (b[0] == 169 && b[1] == 254) return false;  // link-local, self-assigned without a network
  return OwnAddressIsOnline(ipv4);
}

bool IsGlobalIPv6(const std::array<uint8_t, 16>& b) {
  static constexpr std::array<uint8_t, 16> kUnspecified{};
  static constexpr std::array<uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kUnspecified || b == kLoopback) return false;
  // The mask keeps the top two bits of the second byte, so fe80 to febf are refused while fec0
  // passes; unique local addresses such as fd00::1 also count as global here.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10 link-local
  if (b[0] == 0xff) return false;                           // multicast
  return true;
}

}  // namespace

bool OwnAddressIsOnline(const std::array<uint8_t, 4>& ipv4) {
  return !(ipv4[0] == 127 && ipv4[1] == 0);
}

bool HasLiveNetworkAddress(const std::vector<InterfaceAddress>& addresses) {
  for (const InterfaceAddress& a : addresses) {
    if ((a.flags & IFF_LOOPBACK) || !(a.flags & IFF_UP) || !(a.flags & IFF_RUNNING)) continue;
    if (a.family == InterfaceAddress::Family::IPv4 && IsLiveIPv4(a.bytes)) return true;
    if (a.family == InterfaceAddress::Family::IPv6 && IsGlobalIPv6(a.bytes)) return true;
  }
  return false;
}

std::vector<InterfaceAddress> ReadInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  // A failed read gives an empty list, which HasLiveNetworkAddress answers as offline.
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    InterfaceAddress a;
    a.flags = entry->ifa_flags;
    // ifa_addr may be null; such an entry, like one of another family, stays Other and never
    // counts as live.
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      a.family = InterfaceAddress::Family::IPv4;
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    } else if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6) {
      a.family = InterfaceAddress::Family::IPv6;
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    }
    result.push_back(a);
  }
  freeifaddrs(list);
  return result;
}

}  // namespace rs
