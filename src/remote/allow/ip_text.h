#pragma once
// The text of a peer's IP address as sender rules are matched against it and
// messages show it.

#include <string>

#include <boost/asio/ip/address.hpp>

namespace keltro::remote {

using IpAddress = boost::asio::ip::address;

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address; every
// other address unchanged.
IpAddress unmapped(const IpAddress& address);

// IPv4 in dotted decimal; IPv6 in the canonical form of RFC 5952 (lower-case
// groups without leading zeros, the first longest run of two or more zero
// groups as "::", no dotted tail, no zone). A mapped address is shown as IPv4.
std::string ip_text(const IpAddress& address);

}  // namespace keltro::remote
