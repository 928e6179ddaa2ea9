/*
 * Reads and changes one settings file. Writers run under a process-wide lock that covers reading
 * the stored value, changing it and writing it back, so threads that save through here do not
 * overwrite each other's changes. Readers take no lock, since the atomic rename shows them either
 * the old file or the new one. A failed read falls back to defaults, while a write refuses to
 * replace a file it could not read and sets a damaged one aside.
 */
#include "core/settings/settings_file.h"

#include <exception>
#include <optional>

#include "core/platform/clock.h"
#include "core/platform/json_read.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "core/settings/json_repeated_keys.h"
#include "core/settings/file_io.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/utc_stamp.h"

namespace keltro::core {
namespace {


PoisonableMutex<>& settings_file_lock() {
  static auto* lock = new PoisonableMutex<>("settings file");  // lives as long as detached threads
  return *lock;
}

// Lets a nested save from inside a change callback fail with a message instead of waiting on a
// lock its own thread holds.
thread_local bool holds_settings_lock = false;

// The stored value a save starts from, of whatever JSON type; an empty
// object when the file is missing or damaged.
Result<nlohmann::json> stored_settings_for_write() {
  auto path = settings_file_path();
  auto loaded = load_json_file(path);
  if (loaded) {
    // The type is not checked here: a file holding [] comes back as an array, and the caller
    // decides.
    if (*loaded) return std::move(**loaded);
    return nlohmann::json::object();
  }
  // An unreadable file may still hold good settings, so the save stops; only a parse failure goes
  // on.
  if (loaded.error().kind == JsonFileError::Kind::read) return fail(std::move(loaded.error().text));

  // Not JSON: keep the damaged file for the user before writing over it.
  auto kept = place_at_free_stamp(
      path.parent_path(), system_clock()->system_now(),
      [&](const std::string& stamp) { return fmt::format("{}.damaged-{}", path.filename().string(), stamp); },
      [&](const std::filesystem::path& target) { return rename_no_replace(path, target); });
  if (!kept) return fail("rename {} to a damaged copy: {}", path.string(), kept.error().description);
  logger(log_target::config).warn("{} — kept the damaged file as {}", without_read_text(loaded.error().text),
                                   kept->string());
  return nlohmann::json::object();
}

// Writes what `produce` answers under the lock; nothing answers "leave the
// file as it is".
Status locked_write(const std::function<Result<std::optional<nlohmann::json>>()>& produce) {
  if (holds_settings_lock) return fail("settings file lock is already held by this thread");
  auto guard = settings_file_lock().lock();
  if (!guard) return fail(std::move(guard.error()));
  holds_settings_lock = true;
  // Clears the flag on each way out, also after a failure. Declared after guard, it runs before
  // the lock is released.
  struct Reset {
    ~Reset() { holds_settings_lock = false; }
  } reset;
  Result<std::optional<nlohmann::json>> value = fail("");
  try {
    value = produce();
  } catch (const std::exception& error) {
    return fail("settings change failed: {}", error.what());
  } catch (...) {
    return fail("settings change failed");
  }
  if (!value) return fail(std::move(value.error()));
  if (!*value) return ok();
  return write_json_atomic(settings_file_path(), **value);
}

}  // namespace

nlohmann::json read_settings() {
  auto loaded = read_json_file(settings_file_path());
  if (!loaded) {
    logger(log_target::config).warn("{} — continuing with defaults", without_read_text(loaded.error()));
    return nlohmann::json::object();
  }
  if (!*loaded) return nlohmann::json::object();
  return std::move(**loaded);
}

SettingsSection read_settings_section(std::string_view key) {
  auto path = settings_file_path();
  // The raw bytes are kept because the parsed value no longer shows repeated keys, and the scan
  // below needs the text.
  auto bytes = read_regular_file(path);
  if (!bytes) {
    if (!bytes.error().missing()) {
      logger(log_target::config).warn("read {}: {} — continuing with defaults", path.string(), bytes.error().description);
    }
    return {};
  }
  auto value = parse_json_text(*bytes);
  if (!value) {
    logger(log_target::config).warn("parse {}: {} — continuing with defaults", path.string(),
                                     without_read_text(value.error()));
    return {};
  }
  if (!value->is_object()) return {};
  auto found = value->find(key);
  if (found == value->end()) return {};
  // For the key "library", the second value is true when that section repeats a key inside it or
  // itself occurs twice.
  return SettingsSection{std::move(*found), sections_with_repeated_keys(*bytes).contains(key)};
}

Status change_settings(const std::function<Result<bool>(nlohmann::json& stored)>& change) {
  return locked_write([&]() -> Result<std::optional<nlohmann::json>> {
    // Read under the lock, so the change starts from the last saved state.
    auto stored = stored_settings_for_write();
    if (!stored) return fail(std::move(stored.error()));
    auto changed = change(*stored);
    if (!changed) return fail(std::move(changed.error()));
    // An empty optional makes locked_write answer success without writing.
    if (!*changed) return std::nullopt;
    return std::move(*stored);
  });
}

Status update_settings(const std::function<Status(nlohmann::json& settings)>& change) {
  return change_settings([&](nlohmann::json& settings) -> Result<bool> {
    // A stored array or number has no sections to keep, so the change starts from an empty object.
    if (!settings.is_object()) settings = nlohmann::json::object();
    if (auto changed = change(settings); !changed) return fail(std::move(changed.error()));
    return true;
  });
}

Status save_settings_section(const nlohmann::json& patch) {
  if (!patch.is_object()) return fail("save settings: the settings must be a JSON object, not {}", patch.type_name());
  return update_settings([&](nlohmann::json& settings) {
    // Sections are replaced whole, not merged: the patch {"a":{"y":2}} over {"a":{"x":1},"b":3}
    // gives {"a":{"y":2},"b":3}.
    for (const auto& [key, section] : patch.items()) settings[key] = section;
    return ok();
  });
}

Status write_settings(const nlohmann::json& value) {
  return locked_write([&]() -> Result<std::optional<nlohmann::json>> {
    // The same rule as a section save for what is already there: an
    // unreadable file refuses, a damaged one is kept aside first.
    if (auto stored = stored_settings_for_write(); !stored) return fail(std::move(stored.error()));
    return value;
  });
}

}  // namespace keltro::core
