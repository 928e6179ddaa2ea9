#pragma once
// The argument records of the library commands.
//   ImportMode:      "check" | "append" | "overwrite"
//   LibrarySettings: {"importPath": text or null (missing: null)}, or [value];
//                    other keys ignored, a key given twice refused.
// Failures answer the reason (ArgReader frames it).

#include <nlohmann/json.hpp>

#include "app/json/strict_parse.h"
#include "core/platform/result.h"
#include "core/settings/library_settings.h"
#include "playout/library_import.h"

namespace keltro::app {

core::Result<playout::ImportMode> read_import_mode(const nlohmann::json& value, const RepeatedKeys& repeated = {});
core::Result<core::LibrarySettings> read_library_settings(const nlohmann::json& value,
                                                          const RepeatedKeys& repeated = {});

}  // namespace keltro::app
