/*
 * Writes a JSON value as compact text by appending to one string, going down through arrays and
 * objects by recursion. Floating numbers and strings, object keys included, pass through their own
 * append functions, which can also be called alone. The variants that return a string only wrap
 * the appending ones.
 */
#include "core/platform/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace keltro::core {

void append_canonical_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits and the decimal exponent, from the
  // scientific form "d.ddde±x".
  char buffer[64];
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // value, and it ignores the locale.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)error;  // 64 bytes always hold a double in scientific form
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // The exponent text has a sign and at least two digits, such as "+03"; atoi takes both the sign
  // and the leading zero.
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // Position of the decimal point relative to the first digit.
  const int point = exponent + 1;
  // 1500 arrives as "1.5e+03": digits "15", length 2, point 4, so two zeros are added and the text
  // is "1500.0". The limit of 16 makes 1e15 the last power of ten written out; 1e16 has point 17
  // and falls to the exponent form.
  if (length <= point && point <= 16) {
    // Whole number: digits, zeros, ".0".
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    // More digits than whole places remain here, so the fraction is never empty: "65" with point 1
    // gives "6.5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    // 0.0001 has point -3, so three zeros go before the "1". 0.00001 (point -4) still lands here,
    // while 1e-6 (point -5) takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    // A single digit gets no decimal point, as in "1e-7"; the exponent alone marks the number as
    // floating.
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

std::string canonical_double(double value) {
  std::string out;
  append_canonical_double(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Plain characters are not copied one by one: plain_from marks where the current run began,
    // and the run is appended when an escape interrupts it or the text ends. Bytes from 0x80 up
    // count as plain, so UTF-8 sequences pass through unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Only control characters below 0x20 get here, so two hex digits after "00" are enough:
        // 0x1f becomes 1 and f.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

void append_canonical_json(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer: {
      // The longest 64-bit integer text has 20 characters, sign included, so to_chars cannot run
      // out of room and only its end pointer is used.
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>()).ptr;
      out.append(buffer, end);
      return;
    }
    case Type::number_unsigned: {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>()).ptr;
      out.append(buffer, end);
      return;
    }
    case Type::number_float:
      append_canonical_double(out, value.get<double>());
      return;
    case Type::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_canonical_json(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_canonical_json(out, element);
      }
      out += '}';
      return;
    }
    // JSON has no binary type, so the bytes are dropped and null stands in their place.
    case Type::binary:
      out += "null";
      return;
  }
}

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_canonical_json(out, value);
  return out;
}

}  // namespace keltro::core
