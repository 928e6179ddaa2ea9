#pragma once
// Texts quoted for a message or a log line, so that any text reads
// unambiguously there: inside double quotes, with '"' and '\' preceded by a
// backslash, tab, line feed, carriage return and NUL as \t, \n, \r and \0,
// and every other character that does not print (controls, format
// characters, separators other than the space, unassigned and private-use
// code points) as \u{...} with its code point in lower-case hexadecimal.
// Bytes that are not UTF-8 read as \u{fffd}.
//
// This is the quoting of messages, not of JSON: JSON text goes through
// json_writer.h.

#include <string>
#include <string_view>

namespace keltro::core {

std::string quoted_text(std::string_view text);

}  // namespace keltro::core
