/*
 * Turns JSON arguments of library commands into typed values, checking the kind first and
 * answering failures as bare reason texts. Settings come as an object or a one-element array; both
 * forms end in a pointer to the path value, which one shared step then reads.
 */
#include "app/json/library_args.h"

#include "app/json/arg_reader.h"
#include "app/json/arg_reasons.h"

namespace keltro::app {

using nlohmann::json;

core::Result<playout::ImportMode> read_import_mode(const json& value, const RepeatedKeys&) {
  if (!value.is_string()) return core::fail(reason_invalid_type(value, "variant identifier"));
  const std::string& text = value.get_ref<const std::string&>();
  if (auto mode = playout::import_mode_from_text(text)) return *mode;
  return core::fail(reason_unknown_variant(text, {"check", "append", "overwrite"}));
}

core::Result<core::LibrarySettings> read_library_settings(const json& value, const RepeatedKeys& repeated) {
  // Stays null only when an object lacks the key; import_path then keeps its default. So {} is
  // accepted, while [] is refused with length 0.
  const json* path = nullptr;
  if (value.is_object()) {
    if (auto refused = refuse_repeated_fields(repeated); !refused) return std::unexpected(refused.error());
    if (auto it = value.find("importPath"); it != value.end()) path = &*it;
  } else if (value.is_array()) {
    if (value.empty()) return core::fail(reason_invalid_length(0, "struct LibrarySettings with 1 element"));
    if (value.size() > 1) return core::fail(reason_invalid_length(value.size(), "1 element in sequence"));
    path = &value[0];
  } else {
    return core::fail(reason_invalid_type(value, "struct LibrarySettings"));
  }
  core::LibrarySettings settings;
  if (path != nullptr) {
    auto text = read_string_or_null(*path);
    if (!text) return std::unexpected(text.error());
    settings.import_path = std::move(*text);
  }
  return settings;
}

}  // namespace keltro::app
