#pragma once
// SHA-256 digests and their hexadecimal text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace keltro::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string hex_string(std::string_view bytes);
std::string hex_string(const Sha256Digest& digest);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace keltro::core
