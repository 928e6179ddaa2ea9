/*
 * Reads named values from a command's JSON arguments and reports failures as error texts framed
 * with the argument's key. text_or_null works on lookup directly, while object and any give read a
 * converter and return copies of the value.
 */
#include "app/json/arg_reader.h"

namespace keltro::app {

using nlohmann::json;

// Gives an error when unreadable_ holds a reason, null when the arguments are not an object or
// lack the key, and otherwise a pointer into args_, which is valid only while args_ is.
core::Result<const json*> ArgReader::lookup(std::string_view key) const {
  if (!unreadable_.empty()) return core::fail(frame(key, unreadable_));
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

core::Result<std::optional<std::string>> ArgReader::text_or_null(std::string_view key) const {
  auto value = lookup(key);
  // lookup has already framed this error with the key, so it is passed on as it is.
  if (!value) return core::fail(value.error());
  if (*value == nullptr) return std::optional<std::string>();
  auto text = read_string_or_null(**value);
  if (!text) return core::fail(frame(key, text.error()));
  return text;
}

core::Result<json> ArgReader::object(std::string_view key) const {
  return read(key, [](const json& value) -> core::Result<json> {
    if (!value.is_object()) return core::fail(reason_invalid_type(value, kExpectMap));
    return value;
  });
}

core::Result<json> ArgReader::any(std::string_view key) const {
  return read(key, [](const json& value) -> core::Result<json> { return value; });
}

RepeatedKeys ArgReader::repeated_under(std::string_view key) const {
  if (repeated_ == nullptr) return {};
  return repeated_keys_under(*repeated_, json_pointer_child("", key));
}

// Only an entry whose pointer equals the given one counts, so a repeat inside a nested object
// needs a call with that object's pointer. The first match decides the error.
core::Status refuse_repeated_fields(const RepeatedKeys& repeated, std::string_view pointer) {
  for (const RepeatedKey& entry : repeated) {
    if (entry.pointer == pointer) return core::fail(reason_duplicate_field(entry.key));
  }
  return core::ok();
}

}  // namespace keltro::app
