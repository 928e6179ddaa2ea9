#pragma once
// Standard Base64 (RFC 4648 alphabet) with padding.

#include <string>
#include <string_view>

namespace keltro::core {

std::string base64_encode(std::string_view bytes);

}  // namespace keltro::core
