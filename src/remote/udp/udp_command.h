#pragma once
// One recognised datagram of the UDP command port: PLAY or STOP with a list
// letter A to P, or SELECT with a list letter and a row number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keltro::remote {

enum class UdpCommandKind { select, play, stop };

struct UdpCommand {
  UdpCommandKind kind = UdpCommandKind::play;
  std::uint32_t list = 1;            // 1 (A) to 16 (P)
  std::optional<std::uint32_t> row;  // 1-based; present exactly for select

  bool operator==(const UdpCommand&) const = default;
};

// "select", "play" or "stop".
std::string_view command_word(UdpCommandKind kind);

// The grammar, after trimming white space and upper-casing ASCII letters:
// PLAY<L>, STOP<L> or SELECT<L><n>, with no separators and nothing after.
std::optional<UdpCommand> parse_udp_command(std::string_view text);

}  // namespace keltro::remote
