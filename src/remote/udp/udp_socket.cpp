/*
 * Opens and binds the listener's IPv4 socket and reads back its port, converting between host and
 * network byte order on the way.
 */
#include "remote/udp/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace keltro::remote {

// No address reuse option is set on the socket, so binding a port that another UDP socket holds
// fails with EADDRINUSE, which this tells apart from other failures.
bool BindError::address_in_use() const { return code == EADDRINUSE; }

std::uint16_t UdpSocket::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::expected<std::shared_ptr<UdpSocket>, BindError> bind_udp(std::uint16_t port) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    // Copied first, since later calls may change errno.
    int error = errno;
    return std::unexpected(BindError{error, core::system_description(error)});
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    return std::unexpected(BindError{error, core::system_description(error)});
  }
  return std::make_shared<UdpSocket>(std::move(fd));
}

}  // namespace keltro::remote
