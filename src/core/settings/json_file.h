#pragma once
// Reading and writing the program's JSON files: absent, unreadable and damaged
// files told apart on read; pretty output with sorted keys; atomic writes
// through a temporary file beside the target.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::core {

// Nesting beyond this many arrays/objects is refused when JSON text is read,
// so that no later recursive walk of a value can exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonNesting = 1000;

// Data files larger than this are refused before they are read: far above any
// real board or settings, and far below what would exhaust memory.
inline constexpr std::uint64_t kMaxDataFileBytes = 64ull << 20;

// Parses JSON text after skipping any number of leading byte-order marks
// (EF BB BF). The text must hold exactly one value; the error is the parser's
// message with line and column.
Result<nlohmann::json> parse_json_text(std::string_view text);

// How reading a JSON file failed.
struct JsonFileError {
  enum class Kind { read, parse };
  Kind kind;
  std::string text;  // "read {path}: {cause}" or "parse {path}: {cause}"
};

// Reads a JSON file: no value when the file does not exist. A symbolic link
// to a missing target (an unmounted drive) is unreadable, not absent, and so
// is a file above kMaxDataFileBytes.
[[nodiscard]] std::expected<std::optional<nlohmann::json>, JsonFileError> load_json_file(
    const std::filesystem::path& path);

// As load_json_file, with only the error text.
Result<std::optional<nlohmann::json>> read_json_file(const std::filesystem::path& path);

// library.json in the data folder, or board.json when library.json is not there
// (with an info line); no value when neither exists.
Result<std::optional<nlohmann::json>> read_library_file();

// The value as pretty JSON: two-space indentation, keys in byte order, no
// newline at the end. Fails on a non-finite number (JSON has none) and on
// text that is not valid UTF-8.
Result<std::string> to_pretty_json(const nlohmann::json& value);

// Replaces the file's content atomically: the bytes go into
// "{name}.{pid}.tmp" beside it, which is flushed to disk and renamed over the
// target; the folder is flushed after. Missing folders are created (0700); a
// new file is private to the user (0600), an existing one keeps its mode.
// Two writes of one target must not overlap (callers serialise them).
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// to_pretty_json, then write_atomic, then the info line "saved {path}".
Status write_json_atomic(const std::filesystem::path& path, const nlohmann::json& value);

// write_json_atomic on library.json in the data folder.
Status write_library_file(const nlohmann::json& value);

// The temporary file name write_atomic uses for a target.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

}  // namespace keltro::core
