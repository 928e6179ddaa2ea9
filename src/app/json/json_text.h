#pragma once
// A command's answer as written JSON text, kept apart from plain text so
// that an answer can never be mistaken for an error message.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/json_writer.h"
#include "core/platform/result.h"
#include "core/platform/shared_text.h"

namespace keltro::app {

struct JsonText {
  std::string text;
  // A big value may share its middle (a whole board's text) with what sent
  // it as an event: the value is then text + shared + tail.
  core::SharedText shared = {};
  std::string tail = {};

  // The value in one piece.
  std::string flat() && {
    if (!shared) return std::move(text);
    text.reserve(text.size() + shared.size() + tail.size());
    shared.append_to(text);
    return std::move(text.append(tail));
  }
};

inline JsonText json_null() { return {"null"}; }
inline JsonText json_bool(bool value) { return {value ? "true" : "false"}; }
inline JsonText json_string(std::string_view text) { return {core::json_quote(text)}; }
// The writer's text; the shared values it wrote stay shared.
inline JsonText json_of(core::JsonWriter& writer) {
  if (writer.has_shared()) return {std::string(), writer.take_shared()};
  return {writer.take()};
}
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
