/*
 * Looks up a fixed list of fields in a JSON value and answers one pointer per field, in the order
 * of the list. An object is searched by name and an array is read by position; other kinds are
 * refused. The pointers lead into the value passed in, so they hold only while the caller keeps it
 * alive and unchanged.
 */
#include "app/json/field_record.h"

#include <fmt/format.h>

#include "app/json/arg_reader.h"
#include "app/json/arg_reasons.h"

namespace keltro::app {

core::Result<std::vector<const nlohmann::json*>> record_fields(const nlohmann::json& value,
                                                               const RepeatedKeys& repeated,
                                                               std::string_view record,
                                                               std::initializer_list<std::string_view> fields) {
  // Every field is required here, so no pointer in a successful answer is null.
  return record_fields(value, repeated, record, fields, fields.size());
}

core::Result<std::vector<const nlohmann::json*>> record_fields(const nlohmann::json& value,
                                                               const RepeatedKeys& repeated,
                                                               std::string_view record,
                                                               std::initializer_list<std::string_view> fields,
                                                               std::size_t required) {
  std::vector<const nlohmann::json*> found;
  if (value.is_array()) {
    if (value.size() < required || value.size() > fields.size()) {
      return core::fail(
          reason_invalid_length(value.size(), fmt::format("struct {} with {} elements", record, fields.size())));
    }
    for (const auto& element : value) found.push_back(&element);
    // With 3 fields, 2 required and an array of 2 elements, the third entry becomes null.
    found.resize(fields.size(), nullptr);
    return found;
  }
  if (!value.is_object()) return core::fail(reason_invalid_type(value, fmt::format("struct {}", record)));
  if (auto unique = refuse_repeated_fields(repeated); !unique) return std::unexpected(std::move(unique.error()));
  // found gains one entry per field, so its size is the index of the current field: with 1
  // required, a missing second field sees size 1 and gets a null pointer.
  for (std::string_view field : fields) {
    auto it = value.find(field);
    if (it != value.end()) {
      found.push_back(&*it);
    } else if (found.size() < required) {
      return core::fail(reason_missing_field(field));
    } else {
      found.push_back(nullptr);
    }
  }
  return found;
}

}  // namespace keltro::app
