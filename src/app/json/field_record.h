#pragma once
// Records of a fixed set of fields as the front-end sends them: a JSON
// object holding every field (other keys ignored, a field given twice
// refused), or an array holding the fields in their order.

#include <initializer_list>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/json/strict_parse.h"
#include "core/platform/result.h"

namespace keltro::app {

// The value of each field, in the order of `fields`. Reasons: "invalid type:
// {found}, expected struct {record}", "invalid length {n}, expected struct
// {record} with {N} elements", "duplicate field `{}`", "missing field `{}`".
core::Result<std::vector<const nlohmann::json*>> record_fields(const nlohmann::json& value,
                                                               const RepeatedKeys& repeated,
                                                               std::string_view record,
                                                               std::initializer_list<std::string_view> fields);

// As above, but only the first `required` fields must be given: a later one
// that is absent is a null pointer, and an array may stop after the
// required ones.
core::Result<std::vector<const nlohmann::json*>> record_fields(const nlohmann::json& value,
                                                               const RepeatedKeys& repeated,
                                                               std::string_view record,
                                                               std::initializer_list<std::string_view> fields,
                                                               std::size_t required);

}  // namespace keltro::app
