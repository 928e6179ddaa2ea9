#pragma once
// Shared by the fuzz targets: a scratch file for the input (readers and
// writers take paths), whole-file reads, and the check that stops the run
// with the broken promise named, so that the fuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace keltro::fuzz {

// Inputs larger than this are skipped: the faults worth finding show in
// small files, and large ones only slow the search down.
inline constexpr std::size_t kMaxInputBytes = 1 << 20;

// A folder of this process's own, in memory where the system offers one
// (the writers flush every file), removed at exit.
const std::filesystem::path& scratch_folder();

// Writes the bytes as the whole content of `name` in the scratch folder
// (replacing what was there) and answers its path.
std::filesystem::path write_scratch(std::string_view name, std::string_view bytes);

// The whole content of a file; empty when it cannot be read.
std::string read_whole(const std::filesystem::path& path);

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the process with the promise and the detail on stderr when `holds`
// is false.
void require(bool holds, std::string_view promise, std::string_view detail = {});

// Requires every text that leaves a reader (errors, titles) to be UTF-8:
// the front-end receives them inside JSON.
void require_utf8(std::string_view text, std::string_view what);

// Requires a text that a reader took as one JSON value to hold no raw NUL
// byte: the JSON library's lexer ends its input at one, so whatever follows
// would be dropped unseen (a round trip of the value cannot show it).
void require_no_raw_nul(std::string_view input, std::string_view what);

}  // namespace keltro::fuzz
