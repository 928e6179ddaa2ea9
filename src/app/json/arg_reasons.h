#pragma once
// The reason texts of argument errors, in the words the front-end knows
// ("invalid type: string \"x\", expected a boolean"), and the readers of
// single JSON values that answer them. Record readers (BoardOp, settings
// records, ...) build their own failures from these; ArgReader puts the
// reason into the frame "invalid args `{key}` for command `{cmd}`: {reason}".

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::app {

// Expectation words of the number types.
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectUsize = "usize";
inline constexpr std::string_view kExpectU16 = "u16";
inline constexpr std::string_view kExpectF32 = "f32";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// "command {command} missing required key {key}"
std::string reason_missing_key(std::string_view command, std::string_view key);
// "invalid type: {found}, expected {expected}"
std::string reason_invalid_type(const nlohmann::json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string reason_invalid_value(const nlohmann::json& found, std::string_view expected);
// "missing field `{field}`"
std::string reason_missing_field(std::string_view field);
// "duplicate field `{field}`"
std::string reason_duplicate_field(std::string_view field);
// "unknown variant `{name}`, expected one of `a`, `b`" ("expected `a`" for one)
std::string reason_unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);
std::string reason_unknown_variant(std::string_view name, const std::vector<std::string_view>& variants);
// "invalid length {length}, expected {expected}"
std::string reason_invalid_length(std::size_t length, std::string_view expected);

// Single values. Each failure answers its reason (not yet framed).
core::Result<std::string> read_string(const nlohmann::json& value);
core::Result<std::optional<std::string>> read_string_or_null(const nlohmann::json& value);
core::Result<bool> read_bool(const nlohmann::json& value);
core::Result<std::optional<bool>> read_bool_or_null(const nlohmann::json& value);
// Integer tokens from 0 to 2^64-1 only: a negative integer is an invalid
// value, a number with a fraction (or written as one) an invalid type.
core::Result<std::uint64_t> read_u64(const nlohmann::json& value, std::string_view expected = kExpectU64);
// An integer token from 0 to 65535.
core::Result<std::uint16_t> read_u16(const nlohmann::json& value);
// Any JSON number; one beyond the float range becomes an infinity.
core::Result<float> read_f32(const nlohmann::json& value);
core::Result<double> read_f64(const nlohmann::json& value);
core::Result<std::vector<std::string>> read_strings(const nlohmann::json& value);

// Narrows a double to float explicitly: beyond the float range gives the
// infinity of its sign, never an undefined conversion.
float narrow_to_float(double value);

}  // namespace keltro::app
