/*
 * Turns each three bytes into four characters of six bits, then pads a tail of one or two bytes
 * with '='.
 */
#include "core/platform/base64.h"

#include <cstdint>

namespace keltro::core {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Read as unsigned, so that bytes from 0x80 up are not sign-extended over their neighbours.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    // The absent bytes count as zero: "M" (0x4D) gives the indexes 19 and 16, so "TQ==".
    const std::uint32_t n = (std::uint32_t{b[i]} << 16) | (left == 2 ? std::uint32_t{b[i + 1]} << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += left == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace keltro::core
