#pragma once
// The check of a library that comes from outside: the JSON value is validated
// field by field into a CheckedLibrary, or every problem found is listed.
// Nothing is repaired; a single problem refuses the whole library.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keltro::core {

// The most cards a library may hold (the most lists is the board's own
// kMaxColumns).
inline constexpr std::size_t kMaxLibraryCards = 9999;

struct CheckedColumn {
  std::string id;                    // as in the file, never blank
  std::string name;                  // as in the file, or the default name of its place
  std::optional<std::string> color;  // "#" and six lower-case hexadecimal digits
  bool collapsed = false;

  bool operator==(const CheckedColumn&) const = default;
};

struct CheckedCard {
  std::size_t index = 0;                    // place in the file's "cards" array
  std::optional<std::string> id;            // absent when none or blank
  std::string column;                       // id of one of the file's lists
  std::string file_path;                    // never blank
  std::optional<std::string> label;         // absent when none or blank
  std::optional<std::string> artist;        // kept also when blank
  std::optional<std::uint64_t> duration_ms; // present only when above 0
  double position = 0.0;                    // given or assigned
  bool auto_next = false;

  bool operator==(const CheckedCard&) const = default;
};

struct CheckedLibrary {
  std::vector<CheckedColumn> columns;  // 1 to 16, file order
  std::vector<CheckedCard> cards;      // 0 to 9999, file order

  bool operator==(const CheckedLibrary&) const = default;
};

// One line of text per problem, in the order found.
using LibraryProblems = std::vector<std::string>;

[[nodiscard]] std::expected<CheckedLibrary, LibraryProblems> validate_library(const nlohmann::json& value);

// "not a Keltro library:" with the problem, or with the number of problems and
// the first ten, one per line.
std::string summarize_problems(const LibraryProblems& problems);

}  // namespace keltro::core
