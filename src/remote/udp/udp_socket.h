#pragma once
// The UDP socket of the command listener: bound to the IPv4 wildcard address
// (no IPv6 socket is ever opened).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/settings/file_io.h"

namespace keltro::remote {

// A failed bind: the errno value and the system's text for it.
struct BindError {
  int code = 0;
  std::string text;
  bool address_in_use() const;
};

class UdpSocket {
 public:
  explicit UdpSocket(core::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // The port the socket is bound to; 0 when it cannot be read.
  std::uint16_t local_port() const;

 private:
  core::UniqueFd fd_;
};

// Binds a UDP socket to 0.0.0.0 and the port (0 lets the system choose).
[[nodiscard]] std::expected<std::shared_ptr<UdpSocket>, BindError> bind_udp(std::uint16_t port);

}  // namespace keltro::remote
