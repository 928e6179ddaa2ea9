#pragma once
#include <string>

namespace keltro::core {

// A random version-4 UUID in lower-case hyphenated form, from the system's
// cryptographic random source.
std::string new_uuid_v4();

}  // namespace keltro::core
