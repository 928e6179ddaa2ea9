#pragma once
// Reading and parsing a library that comes from outside (an import, a file
// chosen by the user, a text pasted into the front-end): the size and
// encoding limits and the JSON reader with its nesting limit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::core {

// The largest library text accepted from outside: 8 MiB.
inline constexpr std::uint64_t kLibraryMaxBytes = 8ull * 1024 * 1024;

// The deepest nesting of arrays and objects the library reader accepts.
inline constexpr std::size_t kLibraryMaxDepth = 128;

// "the file is {:.1} MB; a library file may be at most {} MB".
std::string library_size_error(std::uint64_t bytes);

// The whole text of a library file: refuses what is not a regular file
// (without blocking on a FIFO or device), a file above kLibraryMaxBytes and
// bytes that are not UTF-8. The text comes back unchanged, byte-order mark
// included.
Result<std::string> read_library_text(const std::filesystem::path& path);

// One JSON value from a library text: one leading UTF-8 byte-order mark is
// skipped, nesting deeper than kLibraryMaxDepth is refused; errors read
// "not a JSON file: {}" with the line and column of the fault. When an object
// repeats a key, the last value counts.
Result<nlohmann::json> parse_library_text(std::string_view text);

}  // namespace keltro::core
