/*
 * Parses one datagram by fixed offsets: the leading word decides where the list letter sits, and
 * text after the letter is accepted for SELECT alone. A mismatch at any step gives nullopt, so a
 * caller never receives a half-filled command.
 */
#include "remote/udp/udp_command.h"

#include "core/platform/unicode.h"

namespace keltro::remote {
namespace {

std::optional<std::uint32_t> list_of(char letter) {
  if (letter < 'A' || letter > 'P') return std::nullopt;
  return static_cast<std::uint32_t>(letter - 'A' + 1);
}

}  // namespace

std::string_view command_word(UdpCommandKind kind) {
  switch (kind) {
    case UdpCommandKind::select: return "select";
    case UdpCommandKind::play: return "play";
    case UdpCommandKind::stop: return "stop";
  }
  return "play";
}

std::optional<UdpCommand> parse_udp_command(std::string_view text) {
  std::string t = core::trim_white_space(text);
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  UdpCommand command;
  std::size_t letter_at = 0;
  if (t.starts_with("SELECT")) {
    command.kind = UdpCommandKind::select;
    letter_at = 6;
  } else if (t.starts_with("PLAY") || t.starts_with("STOP")) {
    command.kind = t[0] == 'P' ? UdpCommandKind::play : UdpCommandKind::stop;
    letter_at = 4;
  } else {
    return std::nullopt;
  }
  // A bare "PLAY" has size 4, equal to letter_at, and ends here because no list letter follows.
  if (t.size() <= letter_at) return std::nullopt;
  auto list = list_of(t[letter_at]);
  if (!list) return std::nullopt;
  command.list = *list;
  std::string_view rest = std::string_view(t).substr(letter_at + 1);
  if (command.kind != UdpCommandKind::select) {
    if (!rest.empty()) return std::nullopt;
    return command;
  }
  if (rest.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so row is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits. "SELECTB4294967296" is refused, while leading zeros pass:
    // "SELECTB007" gives list 2, row 7.
    if (row > 0xFFFFFFFFull) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  command.row = static_cast<std::uint32_t>(row);
  return command;
}

}  // namespace keltro::remote
