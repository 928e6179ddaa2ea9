#pragma once
// The compact JSON text that the program sends to its peers (Control API
// replies and pushes, command answers): no white space, object keys in
// ascending byte order (nlohmann's object map already keeps them so),
// integers without fraction, floating numbers in the shortest form that reads
// back as the same 64-bit value and always with a decimal point or an
// exponent ("1.0", "-6.5", "0.0001", "1e-7", "1.5e300"), non-finite numbers
// as null. Strings escape only '"', '\\' and control characters.

#include <string>

#include <nlohmann/json.hpp>

namespace keltro::core {

// Appends the text of the value to `out`.
void append_canonical_json(std::string& out, const nlohmann::json& value);

std::string canonical_json(const nlohmann::json& value);

// One floating number in the form above ("null" when not finite).
void append_canonical_double(std::string& out, double value);
std::string canonical_double(double value);

// Appends a JSON string literal (with its quotes).
void append_json_string(std::string& out, std::string_view text);

}  // namespace keltro::core
