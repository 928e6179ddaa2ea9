/*
 * Turns a JSON value into a BoardOp or a Card by walking tables of fields. read_board_op finds the
 * edit's name, read_named_edit picks the table for it, and read_object_fields or read_array_fields
 * fills a default-built record from the value. The card of an insertCard goes through read_card,
 * which uses the same two walkers with its own table. The first failure ends the reading, and its
 * reason goes up unchanged.
 */
#include "app/json/board_op_reader.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/json/arg_reasons.h"

namespace keltro::app {

using nlohmann::json;
namespace op = core::board_op;

namespace {

// Serves only the "unknown variant" reason, in this order. read_named_edit compares the names
// itself, so a new edit has to be added in both places.
constexpr std::array<std::string_view, 11> kEditNames = {
    "setColumnCount", "renameColumn",       "resetColumnNames", "setColumnColor",
    "resetColumnColors", "setColumnCollapsed", "insertCard",    "moveCard",
    "removeCard",     "updateCardTags",     "setCardAutoNext"};

// One field of a record: its key, whether it may be missing (object form:
// then its default holds), and how its value is read into the record.
template <class Record>
struct Field {
  // `optional` counts for the object form only; the array form asks its `may_end_before` instead.
  std::string_view key;
  bool optional;
  std::function<core::Status(const json& value, const RepeatedKeys& repeated, Record& out)> read;
};

// Builds the table entry for a member whose reader needs nothing but the value. The repeated keys
// are dropped here, so a nested record such as the card of an insertCard needs an entry written
// out by hand. When the reader fails, the member is left untouched.
template <class T, class Record, class Reader>
Field<Record> field(std::string_view key, bool optional, Reader reader, T Record::*member) {
  return {key, optional, [reader, member](const json& value, const RepeatedKeys&, Record& out) -> core::Status {
            auto read = reader(value);
            if (!read) return std::unexpected(read.error());
            out.*member = std::move(*read);
            return core::ok();
          }};
}

// These two wrappers fix the expectation word: a table entry calls its reader with the value
// alone, and the default argument of read_u64 is lost once the function is passed as an object.
core::Result<std::uint64_t> read_usize(const json& value) { return read_u64(value, kExpectUsize); }
core::Result<std::uint64_t> read_duration(const json& value) { return read_u64(value, kExpectU64); }

std::string length_expectation(std::string_view what, std::size_t fields) {
  return fmt::format("{} with {} element{}", what, fields, fields == 1 ? "" : "s");
}

// Here `values` excludes the edit's name: ["removeCard", "a", "b"] has 2 values for 1 field and
// gives "invalid length 2, expected 1 element in sequence".
std::string too_long(std::size_t values, std::size_t fields) {
  return reason_invalid_length(values, fmt::format("{} element{} in sequence", fields, fields == 1 ? "" : "s"));
}

// The repeated keys of the element at `pointer` (relative to the record).
RepeatedKeys under(const RepeatedKeys& repeated, std::string_view pointer) {
  return repeated_keys_under(repeated, pointer);
}

// Reads a record from its object form: fields by name in table order,
// unknown members ignored, a field given twice refused.
template <class Record>
core::Status read_object_fields(const json& object, const RepeatedKeys& repeated,
                                std::span<const Field<Record>> fields, Record& out) {
  // Repeats are refused before any field is read, so they win over a missing field or a wrong
  // type. An empty pointer means the record's own object; deeper repeats are left to the reader of
  // that value. A repeated member that is not in the table is ignored like any unknown one.
  for (const RepeatedKey& entry : repeated) {
    if (!entry.pointer.empty()) continue;
    for (const Field<Record>& f : fields) {
      if (f.key == entry.key) return core::fail(reason_duplicate_field(entry.key));
    }
  }
  // Fields are visited in table order, not in the order of the JSON, so the table decides which of
  // several failures is reported.
  for (const Field<Record>& f : fields) {
    auto it = object.find(f.key);
    if (it == object.end()) {
      // A missing optional field keeps the value the record was built with. A null that is present
      // still goes to the reader, so it passes for read_string_or_null but fails for read_string.
      if (f.optional) continue;
      return core::fail(reason_missing_field(f.key));
    }
    // The nested value gets only the repeated keys below it, with pointers made relative to it, so
    // its reader again finds its own object at the empty pointer.
    if (auto read = f.read(*it, under(repeated, json_pointer_child("", f.key)), out); !read) return read;
  }
  return core::ok();
}

// Reads a record from its array form starting at `first`. A field that may
// be left out at the end (`tail_optional`) takes its default when the array
// ended; any other missing field fails with its position.
template <class Record>
core::Status read_array_fields(const json& array, std::size_t first, const RepeatedKeys& repeated,
                               std::span<const Field<Record>> fields, std::string_view expectation,
                               const std::function<bool(std::size_t index)>& may_end_before, Record& out) {
  // The subtraction is unsigned, so the array must hold at least `first` elements. read_board_op
  // ensures this for edits by refusing an empty array.
  const std::size_t values = array.size() - first;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The loop goes on after a field that may be left out, because a later one may still be
    // required. The length reported is the index of that required field, not the number of values
    // found.
    if (i >= values) {
      if (may_end_before(i)) continue;
      return core::fail(reason_invalid_length(i, expectation));
    }
    // The position counts from the start of the whole array, edit name included, because the
    // pointers of the repeated keys do too.
    const std::size_t at = first + i;
    if (auto read = fields[i].read(array[at], under(repeated, json_pointer_child("", at)), out); !read) return read;
  }
  // Surplus values are noticed only after every field was read, so a wrong type among the earlier
  // values is reported first.
  if (values > fields.size()) return core::fail(too_long(values, fields.size()));
  return core::ok();
}

// ---- the Card

const std::vector<Field<core::Card>>& card_fields() {
  // The order of the entries is the order of the values in the array form, and read_card refers to
  // indexes 3, 5 and 8 of it. Moving or inserting an entry means changing those numbers as well.
  static const std::vector<Field<core::Card>> fields = {
      field("id", false, read_string, &core::Card::id),
      field("label", false, read_string, &core::Card::label),
      field("column", false, read_string, &core::Card::column),
      field("artist", true, read_string, &core::Card::artist),
      field("filePath", false, read_string, &core::Card::filePath),
      field("durationMs", true, read_duration, &core::Card::durationMs),
      field("exists", true, read_bool_or_null, &core::Card::exists),
      field("position", false, read_f64, &core::Card::position),
      field("autoNext", true, read_bool_or_null, &core::Card::autoNext),
  };
  return fields;
}

// ---- the edits

template <class Edit>
struct EditShape {
  // Appears only in the length reasons of the array form; the name used in the JSON is compared in
  // read_named_edit.
  std::string_view variant;  // "BoardOp::SetColumnCount"
  std::vector<Field<Edit>> fields;
};

core::Result<core::Card> card_reader(const json& value, const RepeatedKeys& repeated) {
  return read_card(value, repeated);
}

template <class Edit>
core::Result<core::BoardOp> read_edit(const json& value, bool array_form, const RepeatedKeys& repeated,
                                      const EditShape<Edit>& shape) {
  // Value initialization matters for the object form, where an optional field that is missing
  // leaves its member as it is here.
  Edit edit{};
  const std::span<const Field<Edit>> fields(shape.fields);
  // The array form starts at element 1, since element 0 is the edit's name. No field may be left
  // off there, not even an optional one: a moveCard without a `before` has to carry null in its
  // place.
  core::Status read =
      array_form ? read_array_fields<Edit>(value, 1, repeated, fields,
                                           length_expectation(fmt::format("struct variant {}", shape.variant),
                                                              fields.size()),
                                           [](std::size_t) { return false; }, edit)
                 : read_object_fields<Edit>(value, repeated, fields, edit);
  if (!read) return std::unexpected(read.error());
  return core::BoardOp(std::move(edit));
}

// Array form of an edit: the field count reported for a short array is the
// number of values found, not the position of the first missing one.
template <class Edit>
core::Result<core::BoardOp> read_array_edit(const json& value, const RepeatedKeys& repeated,
                                            const EditShape<Edit>& shape) {
  const std::size_t values = value.size() - 1;
  // The length is checked before any value is read, so a short array fails on its length even if a
  // value also has the wrong type. ["moveCard", "a", "b"] has 2 of 3 values and gives "invalid
  // length 2, expected struct variant BoardOp::MoveCard with 3 elements".
  if (values < shape.fields.size()) {
    return core::fail(reason_invalid_length(
        values, length_expectation(fmt::format("struct variant {}", shape.variant), shape.fields.size())));
  }
  return read_edit(value, true, repeated, shape);
}

template <class Edit>
core::Result<core::BoardOp> read_shaped(const json& value, bool array_form, const RepeatedKeys& repeated,
                                        const EditShape<Edit>& shape) {
  return array_form ? read_array_edit(value, repeated, shape) : read_edit(value, false, repeated, shape);
}

// Edits without fields have no table. Further members of an object are ignored, but further values
// of an array are refused: ["resetColumnNames", 1] gives "invalid length 1, expected 0 elements in
// sequence".
core::Result<core::BoardOp> read_unit_edit(const json& value, bool array_form, core::BoardOp edit) {
  if (array_form && value.size() > 1) return core::fail(too_long(value.size() - 1, 0));
  return edit;
}

core::Result<core::BoardOp> read_named_edit(std::string_view name, const json& value, bool array_form,
                                            const RepeatedKeys& repeated) {
  using core::Result;
  // The first call builds all of these tables, whichever edit it names, and later calls share
  // them.
  static const EditShape<op::SetColumnCount> set_count{
      "BoardOp::SetColumnCount", {field("count", false, read_usize, &op::SetColumnCount::count)}};
  static const EditShape<op::RenameColumn> rename{
      "BoardOp::RenameColumn",
      {field("id", false, read_string, &op::RenameColumn::id), field("name", false, read_string, &op::RenameColumn::name)}};
  static const EditShape<op::SetColumnColor> set_color{
      "BoardOp::SetColumnColor",
      {field("id", false, read_string, &op::SetColumnColor::id),
       field("color", true, read_string_or_null, &op::SetColumnColor::color)}};
  static const EditShape<op::SetColumnCollapsed> set_collapsed{
      "BoardOp::SetColumnCollapsed",
      {field("id", false, read_string, &op::SetColumnCollapsed::id),
       field("collapsed", false, read_bool, &op::SetColumnCollapsed::collapsed)}};
  static const EditShape<op::InsertCard> insert{
      "BoardOp::InsertCard",
      {{"card", false,
        [](const json& v, const RepeatedKeys& r, op::InsertCard& out) -> core::Status {
          // A failure inside the card keeps the card's own reason, such as "missing field `id`",
          // with no mention of the key `card`.
          auto card = card_reader(v, r);
          if (!card) return std::unexpected(card.error());
          out.card = std::move(*card);
          return core::ok();
        }},
       field("before", true, read_string_or_null, &op::InsertCard::before)}};
  static const EditShape<op::MoveCard> move{
      "BoardOp::MoveCard",
      {field("id", false, read_string, &op::MoveCard::id), field("column", false, read_string, &op::MoveCard::column),
       field("before", true, read_string_or_null, &op::MoveCard::before)}};
  static const EditShape<op::RemoveCard> remove{"BoardOp::RemoveCard",
                                                {field("id", false, read_string, &op::RemoveCard::id)}};
  // Here `artist` is required, unlike in a Card, where the object form may omit it.
  static const EditShape<op::UpdateCardTags> update{
      "BoardOp::UpdateCardTags",
      {field("id", false, read_string, &op::UpdateCardTags::id),
       field("label", false, read_string, &op::UpdateCardTags::label),
       field("artist", false, read_string, &op::UpdateCardTags::artist)}};
  static const EditShape<op::SetCardAutoNext> auto_next{
      "BoardOp::SetCardAutoNext",
      {field("id", false, read_string, &op::SetCardAutoNext::id), field("on", false, read_bool, &op::SetCardAutoNext::on)}};

  if (name == "setColumnCount") return read_shaped(value, array_form, repeated, set_count);
  if (name == "renameColumn") return read_shaped(value, array_form, repeated, rename);
  if (name == "resetColumnNames") return read_unit_edit(value, array_form, op::ResetColumnNames{});
  if (name == "setColumnColor") return read_shaped(value, array_form, repeated, set_color);
  if (name == "resetColumnColors") return read_unit_edit(value, array_form, op::ResetColumnColors{});
  if (name == "setColumnCollapsed") return read_shaped(value, array_form, repeated, set_collapsed);
  if (name == "insertCard") return read_shaped(value, array_form, repeated, insert);
  if (name == "moveCard") return read_shaped(value, array_form, repeated, move);
  if (name == "removeCard") return read_shaped(value, array_form, repeated, remove);
  if (name == "updateCardTags") return read_shaped(value, array_form, repeated, update);
  if (name == "setCardAutoNext") return read_shaped(value, array_form, repeated, auto_next);
  // Reached when no name matched exactly; case counts in the comparisons above.
  return core::fail(reason_unknown_variant(name, std::vector<std::string_view>(kEditNames.begin(), kEditNames.end())));
}

}  // namespace

core::Result<core::Card> read_card(const json& value, const RepeatedKeys& repeated) {
  core::Card card;
  const auto& fields = card_fields();
  core::Status read;
  if (value.is_object()) {
    read = read_object_fields<core::Card>(value, repeated, fields, card);
  } else if (value.is_array()) {
    // artist (3) and durationMs (5) take their defaults when the array ends
    // before them; only autoNext (8) may be left off after the last value.
    const std::size_t values = value.size();
    // Eight values make a card without autoNext. Five values get past durationMs at index 5 but
    // fail at index 6 with "invalid length 6, expected struct Card with 9 elements", so eight is
    // the only short length that succeeds.
    read = read_array_fields<core::Card>(
        value, 0, repeated, fields, length_expectation("struct Card", fields.size()),
        [values](std::size_t index) { return index == 8 || ((index == 3 || index == 5) && values <= index); }, card);
  } else {
    return core::fail(reason_invalid_type(value, "struct Card"));
  }
  if (!read) return std::unexpected(read.error());
  return card;
}

core::Result<core::BoardOp> read_board_op(const json& value, const RepeatedKeys& repeated) {
  const json* name = nullptr;
  if (value.is_object()) {
    // Checked before the lookup, because the parsed object holds a single value for "op" and no
    // longer shows that there were several.
    for (const RepeatedKey& entry : repeated) {
      if (entry.pointer.empty() && entry.key == "op") return core::fail(reason_duplicate_field("op"));
    }
    auto it = value.find("op");
    if (it == value.end()) return core::fail(reason_missing_field("op"));
    name = &*it;
  } else if (value.is_array()) {
    // An empty array counts as lacking the name. The size() - 1 of the array readers relies on
    // this check.
    if (value.empty()) return core::fail(reason_missing_field("op"));
    name = &value[0];
  } else {
    return core::fail(reason_invalid_type(value, "internally tagged enum BoardOp"));
  }
  // The type has to be known before get_ref, which throws for a value that is not a string. The
  // name is then passed as a view into `value`, without a copy.
  if (!name->is_string()) return core::fail(reason_invalid_type(*name, "variant identifier"));
  return read_named_edit(name->get_ref<const std::string&>(), value, value.is_array(), repeated);
}

}  // namespace keltro::app
