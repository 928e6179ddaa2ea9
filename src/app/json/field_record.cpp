#include "app/json/field_record.h"

#include <fmt/format.h>

#include "app/json/arg_reader.h"
#include "app/json/arg_reasons.h"

namespace keltro::app {

core::Result<std::vector<const nlohmann::json*>> record_fields(const nlohmann::json& value,
                                                               const RepeatedKeys& repeated,
                                                               std::string_view record,
                                                               std::initializer_list<std::string_view> fields) {
  std::vector<const nlohmann::json*> found;
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return core::fail(
          reason_invalid_length(value.size(), fmt::format("struct {} with {} elements", record, fields.size())));
    }
    for (const auto& element : value) found.push_back(&element);
    return found;
  }
  if (!value.is_object()) return core::fail(reason_invalid_type(value, fmt::format("struct {}", record)));
  if (auto unique = refuse_repeated_fields(repeated); !unique) return std::unexpected(std::move(unique.error()));
  for (std::string_view field : fields) {
    auto it = value.find(field);
    if (it == value.end()) return core::fail(reason_missing_field(field));
    found.push_back(&*it);
  }
  return found;
}

}  // namespace keltro::app
