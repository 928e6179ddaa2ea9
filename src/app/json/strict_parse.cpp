/*
 * Parses JSON text through the library's SAX callbacks, so that a key can be inspected before its
 * new value replaces an earlier one. parse_json_strict checks the depth of the raw text, then lets
 * Builder assemble the value and note repeated keys by JSON pointer. repeated_keys_under cuts that
 * list down to one part of the value, matching pointers in the form that json_pointer_child
 * writes.
 */
#include "app/json/strict_parse.h"

#include <fmt/format.h>

#include "core/platform/json_read.h"
#include "core/settings/json_depth.h"

namespace keltro::app {

using nlohmann::json;

namespace {

// Builds the value, recording repeated keys; the last value of a repeated
// key is kept, as the JSON library does.
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(ParsedJson& out) : out_(out) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
  bool string(string_t& value) override { return put(json(std::move(value))); }
  bool binary(binary_t&) override { return put(json(nullptr)); }

  bool start_object(std::size_t) override { return open(json::object()); }
  // The key is only remembered here and enters the object when its value is placed, so contains
  // sees just the earlier members. One entry is recorded per object: {"a":1,"a":2,"b":3,"b":4}
  // notes "a" alone.
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    if (frame.value->contains(name) && !frame.repeated) {
      frame.repeated = true;
      out_.repeated.push_back({frame.pointer, name});
    }
    frame.key = std::move(name);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  // The only callback that returns false, which ends the parse; the message is kept for
  // parse_json_strict to report.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into the parent container. A parent array can move its elements when it grows, but it
    // grows only while its own frame is on top, when no frame points at its elements.
    json* value;
    std::string pointer;
    std::string key;
    bool repeated = false;
  };

  // Places a value where the parser is, answering where it went.
  json* place(json&& value, std::string* pointer) {
    if (frames_.empty()) {
      out_.value = std::move(value);
      if (pointer) pointer->clear();
      return &out_.value;
    }
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      if (pointer) *pointer = json_pointer_child(frame.pointer, frame.value->size());
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    if (pointer) *pointer = json_pointer_child(frame.pointer, frame.key);
    json& slot = (*frame.value)[frame.key];
    slot = std::move(value);
    return &slot;
  }
  bool put(json&& value) {
    place(std::move(value), nullptr);
    return true;
  }
  bool open(json&& container) {
    std::string pointer;
    json* slot = place(std::move(container), &pointer);
    frames_.push_back({slot, std::move(pointer), {}, false});
    return true;
  }

  ParsedJson& out_;
  std::vector<Frame> frames_;
  std::string error_;
};

// Works in one pass over the key, so the ~ of an added escape is not escaped again: "a/b~" becomes
// "a~1b~0".
void append_escaped_segment(std::string& out, std::string_view key) {
  for (char c : key) {
    if (c == '~') out.append("~0");
    else if (c == '/') out.append("~1");
    else out.push_back(c);
  }
}

}  // namespace

std::string json_pointer_child(std::string_view pointer, std::string_view key) {
  std::string out(pointer);
  out.push_back('/');
  append_escaped_segment(out, key);
  return out;
}

std::string json_pointer_child(std::string_view pointer, std::size_t index) {
  return fmt::format("{}/{}", pointer, index);
}

core::Result<ParsedJson> parse_json_strict(std::string_view text, std::size_t max_depth) {
  // Checked on the text itself, before any value is built.
  if (core::json_too_deep_offset(text, max_depth) != std::string_view::npos) {
    return core::fail("nested more than {} levels deep", max_depth);
  }
  ParsedJson parsed;
  Builder builder(parsed);
  bool done = false;
  try {
    done = core::sax_parse_json(text, &builder);
  } catch (const std::exception& error) {
    return core::fail("not JSON: {}", error.what());
  }
  if (!done) return core::fail("not JSON: {}", builder.error());
  return parsed;
}

RepeatedKeys repeated_keys_under(const RepeatedKeys& all, std::string_view pointer) {
  RepeatedKeys found;
  for (const RepeatedKey& entry : all) {
    const std::string_view at = entry.pointer;
    // The slash test below keeps siblings apart: under "/args", "/args/settings" becomes
    // "/settings", while "/args2" is left out.
    if (at == pointer) {
      found.push_back({"", entry.key});
    } else if (at.size() > pointer.size() && at.starts_with(pointer) && at[pointer.size()] == '/') {
      found.push_back({std::string(at.substr(pointer.size())), entry.key});
    }
  }
  return found;
}

}  // namespace keltro::app
