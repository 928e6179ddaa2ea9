/*
 * Opens native file dialogs and turns the user's choice into a JSON answer: paths, a file's name
 * with its text, or the name of an exported file. Small builders describe each dialog, the
 * handlers show it through the app handle, and location_to_path turns a chosen location into a
 * path before it is used. Cancelling is not an error: the single-choice handlers answer null and
 * the multi-file one an empty array. Errors from the dialog, the conversion or the file work are
 * passed on as the call's rejection.
 */
#include "app/commands/dialog_commands.h"

#include <filesystem>

#include "app/commands/command_table.h"
#include "app/commands/dialog_location.h"
#include "core/board/import_folder.h"
#include "core/board/library_text.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"
#include "core/settings/json_file.h"
#include "playout/library_import.h"

namespace keltro::app::commands {

namespace {

DialogRequest audio_files_dialog() {
  return {DialogKind::open_files, "Audio", {"mp3", "mp2", "wav", "flac", "ogg", "m4a", "aac"}, {}, {}};
}

DialogRequest image_file_dialog() {
  return {DialogKind::open_file, "Images", {"jpg", "jpeg", "png", "gif", "webp"}, {}, {}};
}

DialogRequest library_file_dialog() {
  return {DialogKind::open_file, "Keltro library", {"json"}, core::import_dialog_folder(), {}};
}

DialogRequest import_folder_dialog() {
  return {DialogKind::pick_folder, {}, {}, core::import_dialog_folder(), {}};
}

// The suggested name is moved into the request's last field, which the other builders leave empty.
DialogRequest export_dialog(std::string suggested_name) {
  return {DialogKind::save_file, "Keltro library", {"json"}, {}, std::move(suggested_name)};
}

// The one chosen location of a single-choice dialog as a path; no value when
// the dialog was cancelled.
core::Result<std::optional<std::string>> single_path(AppHandle& app, const DialogRequest& request) {
  // Three outcomes leave here: an error, a result holding an empty optional after a cancel, and a
  // result holding a path. Callers must test the result first and the optional second.
  auto choice = app.show_dialog(request);
  if (!choice) return std::unexpected(choice.error());
  if (choice->empty()) return std::optional<std::string>();
  auto path = location_to_path(choice->front());
  if (!path) return std::unexpected(path.error());
  return std::optional<std::string>(std::move(*path));
}

// The last component of a path as text; empty when the path has none.
std::string file_name_of(const std::string& path) {
  // For /music/show.json this gives show.json. For /music/ it gives an empty text, which
  // export_library_file has to handle.
  return core::to_valid_utf8(std::filesystem::path(path).filename().string());
}

}  // namespace

core::Result<JsonText> pick_audio_files(CommandContext& ctx) {
  auto choice = ctx.app().show_dialog(audio_files_dialog());
  if (!choice) return std::unexpected(choice.error());
  core::JsonWriter out;
  out.begin_array();
  for (const auto& location : *choice) {
    auto path = location_to_path(location);
    // One location that cannot be converted fails the whole call, and the paths already written
    // are dropped with the writer.
    if (!path) return std::unexpected(path.error());
    out.string(*path);
  }
  out.end_array();
  return json_of(out);
}

core::Result<JsonText> pick_image_file(CommandContext& ctx) {
  auto path = single_path(ctx.app(), image_file_dialog());
  if (!path) return std::unexpected(path.error());
  return *path ? json_string(**path) : json_null();
}

core::Result<JsonText> pick_library_file(CommandContext& ctx) {
  auto path = single_path(ctx.app(), library_file_dialog());
  if (!path) return std::unexpected(path.error());
  if (!*path) return json_null();
  auto text = core::read_library_text(**path);
  if (!text) return std::unexpected(text.error());
  core::JsonWriter out;
  out.begin_object().key("name").string(file_name_of(**path)).key("text").string(*text).end_object();
  return json_of(out);
}

core::Result<JsonText> pick_import_folder(CommandContext& ctx) {
  auto path = single_path(ctx.app(), import_folder_dialog());
  if (!path) return std::unexpected(path.error());
  return *path ? json_string(**path) : json_null();
}

core::Result<JsonText> export_library_file(CommandContext& ctx) {
  // This first export supplies the suggested name and lets a failing export reject the call before
  // a dialog opens. Its text is not written.
  auto first = playout::export_library(*ctx.session());
  if (!first) return std::unexpected(first.error());
  const std::string suggested = first->name;
  auto path = single_path(ctx.app(), export_dialog(suggested));
  if (!path) return std::unexpected(path.error());
  if (!*path) return json_null();
  // Taken again, so the file holds the board of the moment the dialog closed.
  auto library = playout::export_library(*ctx.session());
  if (!library) return std::unexpected(library.error());
  if (auto written = core::write_atomic(**path, library->text); !written) {
    return std::unexpected(written.error());
  }
  core::logger(core::log_target::app).info("library exported to {}", **path);
  std::string file_name = file_name_of(**path);
  return json_string(file_name.empty() ? suggested : file_name);
}

}  // namespace keltro::app::commands
