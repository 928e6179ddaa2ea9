/*
 * Parses the text as a stream of events, building no value, and notes the keys of the objects
 * still open. Each frame stands for one open object or array, and a repeat found at any depth is
 * charged to the top-level key being read. Bad or too deeply nested text yields an empty set, not
 * an error.
 */
#include "core/settings/json_repeated_keys.h"

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/unicode.h"
#include "core/platform/json_read.h"
#include "core/settings/json_depth.h"
#include "core/settings/json_file.h"

namespace keltro::core {
namespace {


// SAX handler that only follows the object structure.
class RepeatScan {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  std::set<std::string, std::less<>> marked;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }

  bool start_object(std::size_t) {
    frames_.push_back(Frame{true, {}});
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back(Frame{false, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool key(string_t& key) {
    // Only the outermost object is open here, so this key names the section that deeper repeats
    // belong to.
    if (frames_.size() == 1) section_ = key;
    // In {"a":[{"x":1,"x":2}],"b":{}} the second x marks a. A top-level array has no sections, so
    // repeats inside it are dropped.
    if (!frames_.back().keys.insert(key).second && frames_.front().object) marked.insert(section_);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // Repeats seen before the error are dropped, so half-read text reports nothing.
    marked.clear();
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::set<std::string, std::less<>> keys;
  };
  std::vector<Frame> frames_;
  std::string section_;
};

}  // namespace

std::set<std::string, std::less<>> sections_with_repeated_keys(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (json_too_deep_offset(text, kMaxJsonNesting) != std::string_view::npos) return {};
  RepeatScan scan;
  try {
    sax_parse_json(text, &scan);
  } catch (const std::exception&) {
    return {};
  }
  return std::move(scan.marked);
}

}  // namespace keltro::core
