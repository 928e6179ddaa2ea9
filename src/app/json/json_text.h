#pragma once
// A command's answer as written JSON text, kept apart from plain text so
// that an answer can never be mistaken for an error message.

#include <string>
#include <string_view>
#include <utility>

#include "core/platform/json_writer.h"
#include "core/platform/result.h"

namespace keltro::app {

struct JsonText {
  std::string text;
};

inline JsonText json_null() { return {"null"}; }
inline JsonText json_bool(bool value) { return {value ? "true" : "false"}; }
inline JsonText json_string(std::string_view text) { return {core::json_quote(text)}; }
inline JsonText json_of(core::JsonWriter& writer) { return {writer.take()}; }
inline JsonText json_of(const nlohmann::json& value) {
  core::JsonWriter writer;
  writer.value(value);
  return {writer.take()};
}

// null for a step that was done, its error otherwise.
inline core::Result<JsonText> null_or_error(core::Status done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return json_null();
}

}  // namespace keltro::app
