// The values behind the Control API's paths: "/general" and the library.

#include <chrono>

#include "core/platform/json_writer.h"
#include "core/settings/ui_state.h"
#include "core/system/machine_info.h"
#include "core/system/version.h"
#include "remote/api/control_api.h"

namespace keltro::remote {

nlohmann::json general_info(ServerContext& context) {
  // The steady clock keeps changes of the system's wall clock out of the uptime. The cast drops
  // the fraction: 59.9 seconds are reported as 59.
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - context.started).count();
  return {
      {"_activewebsockets", client_count(context)},
      {"_api_version", "1.0.0"},
      {"_firmware_version", std::string(core::kAppVersionText)},
      {"_hardwareserial", core::cached_machine_serial()},
      {"_maxwebsockets", context.max_clients},
      {"_systemfrequency", 48000},
      {"_uptime", static_cast<std::uint64_t>(uptime)},
  };
}

// Any path other than "/keltro/library" gets the object with both the library and the UI switches,
// so the caller settles beforehand that the path is one of the two. The checks come before the
// writer, so an error never follows half-written text.
std::variant<std::string, ApiError> get_library(ApiShared& shared, std::string_view trimmed) {
  auto state = shared.library->read();
  if (!state) return api_errors::internal("the library is not available yet");
  if (!state->readable) {
    return api_errors::internal("library.json could not be read at startup; a set replaces it");
  }
  auto library = LibraryFeed::library_text(*state->board);
  if (!library) return api_errors::internal("the library is not available yet");
  if (trimmed == "/keltro/library") return library.flat();
  core::JsonWriter out(library.size() + 512);
  out.begin_object().key("library").raw(library).key("ui");
  {
    std::lock_guard ui(shared.ui_mutex);
    out.value(core::ui_settings_to_value(shared.ui));
  }
  out.end_object();
  return out.take();
}

ApiError invalid_library_error(const std::vector<std::string>& problems) {
  ApiError error{-32602, "", problems};
  if (problems.size() == 1) {
    error.message = "invalid library: " + problems.front();
  } else {
    // The list may be empty, and front() on an empty vector is undefined, hence the empty text.
    // Three problems give "invalid library: 3 problems, the first: " and the first one's text.
    error.message = fmt::format("invalid library: {} problems, the first: {}", problems.size(),
                                problems.empty() ? std::string() : problems.front());
  }
  return error;
}

}  // namespace keltro::remote
