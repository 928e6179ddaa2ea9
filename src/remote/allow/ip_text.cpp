/*
 * Reduces a mapped address to IPv4 before writing anything, so that one peer has one text whether
 * it arrived over an IPv4 or an IPv6 socket.
 */
#include "remote/allow/ip_text.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace keltro::remote {

IpAddress unmapped(const IpAddress& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string ip_text(const IpAddress& address) {
  IpAddress plain = unmapped(address);
  if (plain.is_v4()) {
    auto b = plain.to_v4().to_bytes();
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  }
  auto bytes = plain.to_v6().to_bytes();
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  std::size_t best_start = 8;
  // Starting at 1 and replacing only on a longer run leaves a lone zero group as 0 and keeps the
  // first of equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // One less than the run, because the loop's own increment takes the last step.
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && !text.ends_with(':')) text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  return text;
}

}  // namespace keltro::remote
