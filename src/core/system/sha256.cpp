/*
 * Hashes bytes with OpenSSL and writes them as hexadecimal text. sha256_hex chains the two, and
 * the digest overload of hex_string views its bytes as characters so that the string_view overload
 * does the formatting.
 */
#include "core/system/sha256.h"

#include <openssl/evp.h>

namespace keltro::core {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // One-shot EVP digest; it cannot fail for SHA-256 with valid arguments.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string hex_string(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned, because a negative char would give a negative index below; 0xAF gives 10 ('a') and
    // 15 ('f').
    auto byte = static_cast<unsigned char>(bytes[i]);
    text[2 * i] = kDigits[byte >> 4];
    text[2 * i + 1] = kDigits[byte & 0x0F];
  }
  return text;
}

std::string hex_string(const Sha256Digest& digest) {
  return hex_string(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) { return hex_string(sha256(bytes)); }

}  // namespace keltro::core
