#pragma once
// Reads JSON text that comes from outside (a call from the page or the
// command host) into a value, refusing text nested deeper than a limit and
// remembering every object that repeats a key: the JSON library keeps the
// last of repeated keys silently, but several records refuse them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::app {

inline constexpr std::size_t kMaxJsonDepth = 128;

// One object that held a key more than once: its JSON pointer ("" for the
// top level, "/args/settings", ...) and the first repeated key.
struct RepeatedKey {
  std::string pointer;
  std::string key;
};
using RepeatedKeys = std::vector<RepeatedKey>;

struct ParsedJson {
  nlohmann::json value;
  RepeatedKeys repeated;  // in the order found
};

// Fails with "nested more than {limit} levels deep" or "not JSON: {why}"
// (which includes text that is not UTF-8).
core::Result<ParsedJson> parse_json_strict(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The repeated keys inside the value at `pointer` (itself included), with
// pointers made relative to it.
RepeatedKeys repeated_keys_under(const RepeatedKeys& all, std::string_view pointer);

// The JSON pointer of a member / element below `pointer`.
std::string json_pointer_child(std::string_view pointer, std::string_view key);
std::string json_pointer_child(std::string_view pointer, std::size_t index);

}  // namespace keltro::app
