#pragma once
// Whether a peer is this computer: a loopback address, or an address of one
// of this machine's network interfaces.
//
// Deciding it by trying to bind the address would be wrong where non-local
// binds are allowed (net.ipv4.ip_nonlocal_bind=1): every address would bind.
// The interface addresses are read with getifaddrs and kept for one second,
// so a flood of refused datagrams does not read them once per datagram.

#include "remote/allow/ip_text.h"

namespace keltro::remote {

// 127.0.0.0/8 (also IPv4-mapped) and ::1.
bool is_loopback_sender(const IpAddress& address);

bool is_this_computer(const IpAddress& address);

}  // namespace keltro::remote
