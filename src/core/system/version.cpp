/*
 * Turns a dotted version text into one integer: parse_version trims and splits the text, takes the
 * three-piece or the two-piece form, and hands the numbers to combine for weighting. Failures
 * travel up as an empty optional.
 */
#include "core/system/version.h"

#include <string>
#include <vector>

#include "core/board/split_collect.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

// Drops at most one "+": "+7" gives 7, while "", "+" and "++7" give no value.
std::optional<std::uint64_t> read_unsigned(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    // The builtins answer true on overflow, so a piece above 18446744073709551615 is refused
    // instead of wrapping round.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<std::uint64_t> combine(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  std::uint64_t result = 0;
  std::uint64_t minor_part = 0;
  if (__builtin_mul_overflow(major, 10000u, &result) || __builtin_mul_overflow(minor, 100u, &minor_part) ||
      __builtin_add_overflow(result, minor_part, &result) || __builtin_add_overflow(result, patch, &result)) {
    return std::nullopt;
  }
  return result;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_version(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  std::vector<std::string> pieces = split_collect(trimmed, '.');
  if (pieces.size() == 3) {
    auto major = read_unsigned(pieces[0]);
    auto minor = read_unsigned(pieces[1]);
    auto patch = read_unsigned(pieces[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return combine(*major, *minor, *patch);
  }
  // The digit check must come before the subtractions of '0' below, and it also refuses a sign in
  // this piece. For "35.1204", minor is 1 * 10 + 2 = 12 and patch is 0 * 10 + 4 = 4, so the result
  // is 350000 + 1200 + 4 = 351204.
  if (pieces.size() == 2 && pieces[1].size() == 4 && all_digits(pieces[1])) {
    auto major = read_unsigned(pieces[0]);
    if (!major) return std::nullopt;
    auto minor = static_cast<std::uint64_t>((pieces[1][0] - '0') * 10 + (pieces[1][1] - '0'));
    auto patch = static_cast<std::uint64_t>((pieces[1][2] - '0') * 10 + (pieces[1][3] - '0'));
    return combine(*major, minor, patch);
  }
  return std::nullopt;
}

}  // namespace keltro::core
