#pragma once
// Reads the arguments of one command call. Every failure is the whole
// argument error "invalid args `{key}` for command `{cmd}`: {reason}", ready
// to reject the call with; nothing is read past the first failure.
//
//   ArgReader args(call);
//   auto cell = args.text("cellId");
//   if (!cell) return std::unexpected(cell.error());
//
// A missing key is "command {cmd} missing required key {key}", except for
// text_or_null (missing counts as null). Records go through record(): its
// reader gets the value and the keys that the value's objects repeated, and
// answers a reason on failure. Arguments that could not be read at all
// (`unreadable`, their reason) fail every read with that reason.
//
// This is the one place that forms the argument error; the shell and the
// page pass on what it answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/json/arg_reasons.h"
#include "app/json/strict_parse.h"
#include "core/platform/result.h"

namespace keltro::app {

class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args, const RepeatedKeys* repeated = nullptr,
            std::string_view unreadable = {})
      : command_(command), args_(args), repeated_(repeated), unreadable_(unreadable) {}

  core::Result<std::string> text(std::string_view key) const { return read(key, read_string); }
  core::Result<std::optional<std::string>> text_or_null(std::string_view key) const;
  core::Result<bool> boolean(std::string_view key) const { return read(key, read_bool); }
  core::Result<float> float32(std::string_view key) const { return read(key, read_f32); }
  core::Result<std::uint64_t> unsigned64(std::string_view key) const {
    return read(key, [](const nlohmann::json& v) { return read_u64(v); });
  }
  core::Result<std::vector<std::string>> texts(std::string_view key) const { return read(key, read_strings); }
  // A JSON object (any members).
  core::Result<nlohmann::json> object(std::string_view key) const;
  // Any JSON value, as it is.
  core::Result<nlohmann::json> any(std::string_view key) const;

  // A record: `reader(const json& value, const RepeatedKeys& repeated)` answers
  // core::Result<T> whose error is a reason. `repeated` holds the repeated keys
  // of the value's objects, with pointers relative to the value.
  template <class Reader>
  auto record(std::string_view key, Reader&& reader) const
      -> decltype(reader(std::declval<const nlohmann::json&>(), std::declval<const RepeatedKeys&>())) {
    return read(key, [&](const nlohmann::json& value) { return reader(value, repeated_under(key)); });
  }

  std::string_view command() const { return command_; }

 private:
  // The key's value converted, or the framed reason why not.
  template <class F>
  auto read(std::string_view key, F&& convert) const -> decltype(convert(std::declval<const nlohmann::json&>())) {
    auto value = lookup(key);
    if (!value) return core::fail(value.error());
    if (*value == nullptr) return core::fail(frame(key, reason_missing_key(command_, key)));
    auto result = convert(**value);
    if (!result) return core::fail(frame(key, result.error()));
    return result;
  }
  // The key's value, or null when it is missing.
  core::Result<const nlohmann::json*> lookup(std::string_view key) const;
  std::string frame(std::string_view key, std::string_view reason) const {
    return invalid_args(command_, key, reason);
  }
  RepeatedKeys repeated_under(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
  const RepeatedKeys* repeated_;
  std::string_view unreadable_;
};

// Answers the "duplicate field" reason when the record's own object (pointer
// "") repeated a key.
core::Status refuse_repeated_fields(const RepeatedKeys& repeated, std::string_view pointer = "");

}  // namespace keltro::app
