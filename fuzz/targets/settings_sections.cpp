// settings.json and every reader of its sections: audio, autocue, library,
// ui. Each reader gives a record whatever the section holds; the record can
// be written (JSON has no infinities) and reads back as itself.
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/settings/json_file.h"
#include "core/settings/library_settings.h"
#include "core/settings/ui_state.h"
#include "playout/audio_settings.h"
#include "support/fuzz_support.h"

using namespace keltro;
using nlohmann::json;

namespace {

// Compares records, not JSON: what the first read drops or replaces may be lost, but the record it
// settles on must survive writing, parsing and a second read. Callers name Record themselves,
// since it cannot be deduced through std::function from a plain function or a lambda.
template <class Record>
void round_trip(const json& section, const char* name, const std::function<Record(const json&)>& read,
                const std::function<json(const Record&)>& write) {
  const Record record = read(section);
  auto text = core::to_pretty_json(write(record));
  fuzz::require(text.has_value(), name, text ? "" : text.error());
  auto again = core::parse_json_text(*text);
  fuzz::require(again.has_value(), name, *text);
  fuzz::require(read(*again) == record, name, *text);
}

// All four readers get the same value, whichever section it was meant for, so each also meets
// foreign keys and wrong types.
void read_as_every_section(const json& section) {
  round_trip<playout::AudioSettings>(section, "the audio section round-trips", playout::audio_settings_from_json,
                                     playout::audio_settings_to_json);
  round_trip<playout::AutocueSettings>(section, "the autocue section round-trips",
                                       playout::autocue_settings_from_json, playout::autocue_settings_to_json);
  round_trip<core::LibrarySettings>(section, "the library section round-trips", core::library_settings_from_value,
                                    core::library_settings_to_value);
  round_trip<core::UiSettings>(
      section, "the ui section round-trips", [](const json& s) { return core::parse_ui_settings(s); },
      core::ui_settings_to_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) return 0;
  auto value = core::parse_json_text(fuzz::as_text(data, size));
  if (!value) {
    fuzz::require_utf8(value.error(), "a JSON parse error is UTF-8");
    return 0;
  }
  fuzz::require_no_raw_nul(fuzz::as_text(data, size), "a text read as JSON is one value and nothing else");
  // The whole document is first read as if it were one section, which also brings a bare number or
  // array to the readers. For {"a": {"x": 1}, "b": 3} the readers then run on the document, on
  // {"x": 1} and on 3: three values, twelve round trips.
  read_as_every_section(*value);
  if (value->is_object()) {
    for (const auto& [key, section] : value->items()) read_as_every_section(section);
  }
  return 0;
}
