/*
 * Formats the reason texts and converts single JSON values to plain types. Each converter checks
 * the JSON type before it takes the value out, and answers either the value or a bare reason,
 * which invalid_args later puts into its frame. read_u16 builds on read_u64 and read_strings on
 * read_string, so a reason from the inner reader goes up unchanged. Nothing here keeps state
 * between calls.
 */
#include "app/json/arg_reasons.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/board/board_json.h"

namespace keltro::app {

using nlohmann::json;

// The text names the key before the command, the reverse of the parameter order. All three
// parameters are string views, so swapped arguments would still compile.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string reason_missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string reason_invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", core::describe_json_value(found), expected);
}

std::string reason_invalid_value(const json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", core::describe_json_value(found), expected);
}

std::string reason_missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string reason_duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

// The order of `variants` is the order in the text. An empty list takes the "one of" branch and
// leaves nothing after it.
std::string reason_unknown_variant(std::string_view name, const std::vector<std::string_view>& variants) {
  std::string expected;
  if (variants.size() == 1) {
    expected = fmt::format("`{}`", variants.front());
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i != 0) expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

// The explicit vector selects the other overload; passing `variants` on as it is would call this
// function again without end.
std::string reason_unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
  return reason_unknown_variant(name, std::vector<std::string_view>(variants));
}

std::string reason_invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

core::Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return core::fail(reason_invalid_type(value, kExpectString));
  return value.get<std::string>();
}

// Null is a success that holds an empty optional, so a caller can tell "no text" from a failure.
core::Result<std::optional<std::string>> read_string_or_null(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return core::fail(reason_invalid_type(value, kExpectString));
  return std::optional<std::string>(value.get<std::string>());
}

core::Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return core::fail(reason_invalid_type(value, kExpectBool));
  return value.get<bool>();
}

core::Result<std::optional<bool>> read_bool_or_null(const json& value) {
  if (value.is_null()) return std::optional<bool>();
  if (!value.is_boolean()) return core::fail(reason_invalid_type(value, kExpectBool));
  return std::optional<bool>(value.get<bool>());
}

// The unsigned test comes first because is_number_integer also holds for unsigned values, and
// those from 2^63 up don't fit the int64 read below.
core::Result<std::uint64_t> read_u64(const json& value, std::string_view expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number < 0) return core::fail(reason_invalid_value(value, expected));
    return static_cast<std::uint64_t>(number);
  }
  return core::fail(reason_invalid_type(value, expected));
}

core::Result<std::uint16_t> read_u16(const json& value) {
  auto number = read_u64(value, kExpectU16);
  if (!number) return std::unexpected(number.error());
  // The range is checked before the cast, which would otherwise wrap 65536 to 0.
  if (*number > std::numeric_limits<std::uint16_t>::max()) {
    return core::fail(reason_invalid_value(value, kExpectU16));
  }
  return static_cast<std::uint16_t>(*number);
}

float narrow_to_float(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Values that round to the largest float stay finite (its ulp is 2^104,
  // a tie rounds away from its odd mantissa); anything beyond is infinite.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
  // The limit itself counts as beyond the range: 1e39 becomes infinity, while 3.4028235e38 still
  // rounds to the largest float.
  if (value >= kLimit) return std::numeric_limits<float>::infinity();
  if (value <= -kLimit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Integers are accepted too, so 3 reads as 3.0. The value passes through double before it is
// narrowed.
core::Result<float> read_f32(const json& value) {
  if (!value.is_number()) return core::fail(reason_invalid_type(value, kExpectF32));
  return narrow_to_float(value.get<double>());
}

core::Result<double> read_f64(const json& value) {
  if (!value.is_number()) return core::fail(reason_invalid_type(value, kExpectF64));
  return value.get<double>();
}

// The first element that is not a string fails the whole list, and the reason describes that
// element without its index. An empty array gives an empty list.
core::Result<std::vector<std::string>> read_strings(const json& value) {
  if (!value.is_array()) return core::fail(reason_invalid_type(value, kExpectSequence));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const json& element : value) {
    auto text = read_string(element);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace keltro::app
