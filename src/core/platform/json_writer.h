#pragma once
// The one JSON writer of the program: answers, events, Control API replies
// and pushes, the library's compact text, and (in its pretty layout) the
// program's files. Compact text, members in the order
// the caller writes them (a whole nlohmann value: its own, ascending key
// order), and one number form: whole 64-bit numbers keep ".0", the shortest
// digits that read back as the same value, exponent notation only for very
// large and very small numbers, and no number that is not finite.
//
//   JsonWriter out;
//   out.begin_object().key("ok").boolean(true).key("moved").unsigned_integer(0).end_object();
//   std::string text = out.take();
//
// Commas are placed by the writer; a key is always followed by one value.
// Text is written as UTF-8 with the standard escapes (quotation mark,
// backslash, control characters); bytes that are not UTF-8 become U+FFFD,
// so the output is always valid JSON text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/shared_text.h"

namespace keltro::core {

class JsonWriter {
 public:
  // compact: as above. pretty: the layout of the program's files, what
  // nlohmann's dump(2) writes: a line and two spaces per level before every
  // member and element, ": " after a key, empty containers as {} and [],
  // no line break at the end, and 64-bit numbers in that library's form
  // (1000.0, 0.1, 1e+16, 1.5e-07) with the shortest digits that read back
  // as the number (that library's own digits are the same for all but
  // about one 64-bit value in a thousand). With sorted keys when the caller
  // writes them so (a whole nlohmann value is).
  enum class Layout { compact, pretty };

  JsonWriter() = default;
  explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }
  explicit JsonWriter(Layout layout, std::size_t reserve = 0) : pretty_(layout == Layout::pretty) {
    out_.reserve(reserve);
  }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The name of the next member of the open object.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& integer(std::int64_t value);
  // A 64-bit number in the shortest form that reads back to the same value:
  // whole numbers keep ".0" (1000.0), exponent notation from 1e16 up and
  // below 1e-5 (1e16, 1.5e-7); not finite: null.
  JsonWriter& number(double value);
  // A 32-bit number in its own shortest form (-125.0, 0.8); exponent
  // notation from 1e13 up and below 1e-6; not finite: null.
  JsonWriter& number_f32(float value);
  // A whole JSON value; object members in the value's own (sorted) order.
  JsonWriter& value(const nlohmann::json& value);
  // An already written JSON value, inserted as it is.
  JsonWriter& raw(std::string_view json_text);
  // The same for a text held in pieces, which the writer keeps shared:
  // take_shared() hands them on uncopied, take() joins them.
  JsonWriter& raw(const SharedText& json_text);

  // The text written since the last shared value (all of it when none).
  const std::string& text() const { return out_; }
  // Whether a shared value was written (take_shared() then copies nothing).
  bool has_shared() const { return !before_.empty(); }
  // The whole text in one piece.
  std::string take();
  // The whole text in pieces: those of the shared values among the text
  // written around them.
  SharedText take_shared();
  // Whether every text and key written so far was UTF-8 (bytes that were
  // not are written as U+FFFD).
  bool text_valid() const { return text_valid_; }

 private:
  // Writes the comma (and in the pretty layout the line break) that a value
  // needs at `o`; answers the end.
  char* separate(char* o);
  // A line break and the indentation of the current level.
  char* indent(char* o, std::size_t level) const;
  // The room the pretty layout adds to a value's prefix.
  std::size_t margin() const { return pretty_ ? 1 + 2 * depth_ : 0; }
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);

  std::string out_;
  // Everything before out_ when a shared value was written: the text
  // written before it, then its own pieces.
  std::vector<SharedText::Piece> before_;
  std::size_t depth_ = 0;    // open containers
  bool comma_ = false;       // the next value or key follows a sibling
  bool pretty_ = false;
  bool after_key_ = false;   // pretty: the next value follows its key on the line
  bool text_valid_ = true;
};

// The JSON string literal of a text ("\"a\\\"b\"").
std::string json_quote(std::string_view text);
// Appends the literal; false when bytes that are not UTF-8 were replaced.
bool append_json_quoted(std::string& out, std::string_view text);

// The compact text of a whole value, as JsonWriter::value writes it.
std::string json_text(const nlohmann::json& value);

// Appends a number's shortest form as JsonWriter::number / number_f32 write it.
void append_json_number(std::string& out, double value);
void append_json_number_f32(std::string& out, float value);

}  // namespace keltro::core
