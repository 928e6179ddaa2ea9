/*
 * Tells local senders from others: loopback is answered at once, and the rest is looked up in a
 * shared list of interface addresses that is read again once it is a second old. Both sides are
 * compared as 16-byte keys, so a peer seen as mapped IPv4 equals the interface's plain IPv4
 * address.
 */
#include "remote/allow/this_computer.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace keltro::remote {
namespace {

using Bytes = std::array<unsigned char, 16>;

// An address as 16 bytes: IPv4 in the mapped form, so one comparison serves both.
Bytes key_of(const IpAddress& address) {
  IpAddress plain = unmapped(address);
  if (plain.is_v4()) {
    return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, plain.to_v4()).to_bytes();
  }
  return plain.to_v6().to_bytes();
}

std::vector<Bytes> read_interface_addresses() {
  std::vector<Bytes> found;
  ifaddrs* list = nullptr;
  // With an empty list only loopback counts as this computer, until the next read.
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // The socket structure holds network byte order, while address_v4 takes a host-order
      // integer.
      boost::asio::ip::address_v4 v4(ntohl(in->sin_addr.s_addr));
      found.push_back(key_of(v4));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      Bytes bytes{};
      // The scope id is left out, as it is in key_of, so link-local addresses compare without
      // their interface.
      std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
      found.push_back(bytes);
    }
  }
  ::freeifaddrs(list);
  return found;
}

struct InterfaceCache {
  std::mutex mutex;
  std::chrono::steady_clock::time_point read_at{};
  // A steady clock may have started less than a second ago, so a default `read_at` cannot show
  // that nothing was read yet.
  bool filled = false;
  std::vector<Bytes> addresses;
};

}  // namespace

bool is_loopback_sender(const IpAddress& address) {
  IpAddress plain = unmapped(address);
  if (plain.is_v4()) return plain.to_v4().to_bytes()[0] == 127;
  return plain.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool is_this_computer(const IpAddress& address) {
  if (is_loopback_sender(address)) return true;
  static auto* cache = new InterfaceCache();  // lives as long as detached listener threads
  Bytes wanted = key_of(address);
  std::lock_guard lock(cache->mutex);
  auto now = std::chrono::steady_clock::now();
  if (!cache->filled || now - cache->read_at >= std::chrono::seconds(1)) {
    // Read under the lock, so callers arriving together wait for one read and share it.
    cache->addresses = read_interface_addresses();
    cache->read_at = now;
    cache->filled = true;
  }
  return std::find(cache->addresses.begin(), cache->addresses.end(), wanted) != cache->addresses.end();
}

}  // namespace keltro::remote
