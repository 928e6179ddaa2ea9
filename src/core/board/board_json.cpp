/*
 * Turns parsed JSON into board records with one generic reader, read_record, driven by a table of
 * fields per record type. board_from_value starts at the board's table, whose two entries go
 * through read_sequence to column_from_value and card_from_value, and these call read_record again
 * with their own tables. The first error ends the whole reading and climbs back as text, gaining
 * the element's place on the way. repair_board runs only on a board that was read completely.
 */
#include "core/board/board_json.h"

#include <cmath>
#include <functional>
#include <span>
#include <string_view>

#include "core/platform/json_writer.h"
#include "core/platform/unicode.h"

namespace keltro::core {

using nlohmann::json;

// ---- reader

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: {
      const double number = value.get<double>();
      // dump() would write NaN or infinity as null, so these are formatted directly to keep the
      // message truthful.
      if (!std::isfinite(number)) return fmt::format("floating point `{}`", number);
      return fmt::format("floating point `{}`", value.dump());
    }
    case json::value_t::string: {
      constexpr std::size_t kShown = 64;
      const auto& text = value.get_ref<const std::string&>();
      // The limit counts bytes, so the cut can fall inside a multi-byte character; to_valid_utf8
      // therefore has to run after it, not before.
      std::string shown = text.size() > kShown ? text.substr(0, kShown) + "..." : text;
      return "string " + json_quote(to_valid_utf8(shown));
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "value";
}

namespace {

std::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Status read_text(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return ok();
}

// Null and a missing key both end as an absent value. A value of another type is an error and
// leaves the target as it was.
Status read_optional_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  std::string text;
  if (auto read = read_text(value, text); !read) return read;
  out = std::move(text);
  return ok();
}

Status read_optional_bool(const json& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return ok();
}

constexpr std::string_view kU64 = "unsigned 64-bit integer";
constexpr std::string_view kF64 = "64-bit floating point";

Status read_u64(const json& value, std::uint64_t& out) {
  // The parser stores a non-negative integer as unsigned, so 5 is taken here, while -5 goes to the
  // signed branch and is refused as an invalid value. 5.0 is a float and fails as an invalid type.
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return ok();
  }
  if (value.is_number_integer()) {  // signed: from a value built in memory
    const auto number = value.get<std::int64_t>();
    if (number < 0) return fail("invalid value: {}, expected {}", describe_json_value(value), kU64);
    out = static_cast<std::uint64_t>(number);
    return ok();
  }
  return invalid_type(value, kU64);
}

Status read_f64(const json& value, double& out) {
  // Integers pass too: 1000 becomes 1000.0. NaN and infinity are refused because positions are
  // sort keys, and NaN has no order against other numbers.
  if (!value.is_number()) return invalid_type(value, kF64);
  const double number = value.get<double>();
  if (!std::isfinite(number)) {
    return fail("invalid value: {}, expected a finite {}", describe_json_value(value), kF64);
  }
  out = number;
  return ok();
}

// One field of a record: its key, whether a missing key is an error, and how
// its value is read into the record.
template <class Record>
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer: lambdas without captures convert to it, which lets the tables below
  // be constexpr.
  Status (*read)(const json&, Record&);
};

// Reads a record from an object (by key) or an array (by place), with the
// fields of its table; `name` is the record as messages call it.
template <class Record>
Result<Record> read_record(const json& value, std::string_view name,
                           std::span<const Field<Record>> fields) {
  // Starts from the record's defaults, so an optional field that is missing keeps them, such as
  // durationMs 0. The loop walks the table and not the object's keys, so unknown keys are ignored.
  Record record{};
  if (value.is_object()) {
    for (const auto& field : fields) {
      auto it = value.find(field.key);
      if (it == value.end()) {
        if (field.required) return fail("missing field `{}`", field.key);
        continue;
      }
      if (auto read = field.read(*it, record); !read) return std::unexpected(read.error());
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t size = value.size();
    // A longer array is refused, a shorter one passes only if the fields it lacks are optional. A
    // card has nine fields and the eighth, position, is required: eight elements are read, seven
    // fail with "invalid length 7, expected struct Card with 9 elements".
    if (size > fields.size()) {
      return fail("invalid length {}, expected {} with {} elements", size, name, fields.size());
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= size) {
        if (fields[i].required) {
          return fail("invalid length {}, expected {} with {} elements", size, name, fields.size());
        }
        continue;
      }
      if (auto read = fields[i].read(value[i], record); !read) return std::unexpected(read.error());
    }
    return record;
  }
  return invalid_type(value, name);
}

// The order of the entries is also the order of the array form, so moving one changes how arrays
// are read.
constexpr Field<Column> kColumnFields[] = {
    {"id", true, [](const json& v, Column& c) { return read_text(v, c.id); }},
    {"name", true, [](const json& v, Column& c) { return read_text(v, c.name); }},
    {"color", false, [](const json& v, Column& c) { return read_optional_text(v, c.color); }},
    {"collapsed", false,
     [](const json& v, Column& c) { return read_optional_bool(v, c.collapsed); }},
};

// Optional here means that the key may be missing. A null is accepted only for exists and
// autoNext; for artist or durationMs it is a type error, since read_text and read_u64 refuse it.
constexpr Field<Card> kCardFields[] = {
    {"id", true, [](const json& v, Card& c) { return read_text(v, c.id); }},
    {"label", true, [](const json& v, Card& c) { return read_text(v, c.label); }},
    {"column", true, [](const json& v, Card& c) { return read_text(v, c.column); }},
    {"artist", false, [](const json& v, Card& c) { return read_text(v, c.artist); }},
    {"filePath", true, [](const json& v, Card& c) { return read_text(v, c.filePath); }},
    {"durationMs", false, [](const json& v, Card& c) { return read_u64(v, c.durationMs); }},
    {"exists", false, [](const json& v, Card& c) { return read_optional_bool(v, c.exists); }},
    {"position", true, [](const json& v, Card& c) { return read_f64(v, c.position); }},
    {"autoNext", false, [](const json& v, Card& c) { return read_optional_bool(v, c.autoNext); }},
};

// Reads every element of an array member with `read_one`; errors name the
// element ("at cards[12]").
template <class Record>
Status read_sequence(const json& value, std::string_view key, std::vector<Record>& out,
                     Result<Record> (*read_one)(const json&)) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.reserve(value.size());
  std::size_t index = 0;
  for (const json& element : value) {
    auto record = read_one(element);
    // The index is 0-based and the message is extended, not replaced: a thirteenth card without a
    // position gives "missing field `position` at cards[12]".
    if (!record) return fail("{} at {}[{}]", record.error(), key, index);
    out.push_back(std::move(*record));
    ++index;
  }
  return ok();
}

Status read_board_columns(const json& v, Board& b) {
  return read_sequence<Column>(v, "columns", b.columns, column_from_value);
}
Status read_board_cards(const json& v, Board& b) {
  return read_sequence<Card>(v, "cards", b.cards, card_from_value);
}

// Neither key is required, so {} and [] both read as an empty board. In the array form the lists
// come before the cards.
constexpr Field<Board> kBoardFields[] = {
    {"columns", false, read_board_columns},
    {"cards", false, read_board_cards},
};

}  // namespace

Result<Card> card_from_value(const json& value) {
  return read_record<Card>(value, "struct Card", kCardFields);
}

Result<Column> column_from_value(const json& value) {
  return read_record<Column>(value, "struct Column", kColumnFields);
}

Result<BoardFromValue> board_from_value(const json& value) {
  auto board = read_record<Board>(value, "struct Board", kBoardFields);
  if (!board) return std::unexpected(board.error());
  BoardFromValue result{.board = std::move(*board), .dropped = 0};
  result.dropped = repair_board(result.board);
  return result;
}

}  // namespace keltro::core
