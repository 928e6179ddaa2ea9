/*
 * Answers the page's calls for exporting and importing the library and for the import folder with
 * its settings. The import handlers read their arguments, then hand the session, the playout and
 * both event sinks to the playout library, whose JSON result goes back through answer_value. The
 * folder handlers load the library settings anew on each call and keep no copy here.
 */
#include "app/commands/library_commands.h"

#include "app/json/board_records.h"
#include "app/json/library_args.h"
#include "core/board/import_folder.h"
#include "playout/library_import.h"

namespace keltro::app::commands {

namespace {

// Import results are maps: written with their keys sorted by bytes.
core::Result<JsonText> answer_value(core::Result<nlohmann::json> result) {
  if (!result) return std::unexpected(result.error());
  return json_of(*result);
}

}  // namespace

core::Result<JsonText> library_export(CommandContext& ctx) {
  auto exported = playout::export_library(*ctx.session());
  if (!exported) return std::unexpected(exported.error());
  core::JsonWriter out;
  out.begin_object().key("name").string(exported->name).key("text").string(exported->text).end_object();
  return json_of(out);
}

core::Result<JsonText> library_import(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto text = args.text("text");
  if (!text) return std::unexpected(text.error());
  // The mode is checked before the session or the playout is used, so a bad argument rejects the
  // call with nothing imported.
  auto mode = args.record("mode", read_import_mode);
  if (!mode) return std::unexpected(mode.error());
  const PlayoutHandle& audio = ctx.audio();
  return answer_value(
      playout::import_library(*ctx.session(), *audio.playout, ctx.board_sink(), audio.sink, *text, *mode));
}

// Works like library_import, but passes on a file name instead of the text. This handler opens no
// file itself.
core::Result<JsonText> library_import_file(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto name = args.text("name");
  if (!name) return std::unexpected(name.error());
  auto mode = args.record("mode", read_import_mode);
  if (!mode) return std::unexpected(mode.error());
  const PlayoutHandle& audio = ctx.audio();
  return answer_value(
      playout::import_library_file(*ctx.session(), *audio.playout, ctx.board_sink(), audio.sink, *name, *mode));
}

// {path, files: [{name, size, modified?}], truncated}
core::Result<JsonText> list_import_files(CommandContext&) {
  auto listing = core::list_import_folder(core::load_library_settings());
  if (!listing) return std::unexpected(listing.error());
  // The number given to the writer grows with the listing: ten files make 128 + 10 * 96 = 1088.
  core::JsonWriter out(128 + listing->files.size() * 96);
  out.begin_object().key("path").string(listing->path).key("files").begin_array();
  for (const core::ImportFileEntry& file : listing->files) {
    out.begin_object().key("name").string(file.name).key("size").unsigned_integer(file.size);
    // A file without a modification time has no "modified" key at all, not a null one, so readers
    // must test for the key.
    if (file.modified) out.key("modified").unsigned_integer(*file.modified);
    out.end_object();
  }
  out.end_array().key("truncated").boolean(listing->truncated).end_object();
  return json_of(out);
}

core::Result<JsonText> get_library_settings(CommandContext&) {
  core::JsonWriter out;
  write_library_settings(out, core::load_library_settings());
  return json_of(out);
}

core::Result<JsonText> set_library_settings(CommandContext& ctx) {
  auto requested = ctx.args().record("settings", read_library_settings);
  if (!requested) return std::unexpected(requested.error());
  auto stored = core::set_import_folder(*requested, ctx.board_sink());
  if (!stored) return std::unexpected(stored.error());
  core::JsonWriter out;
  // The answer is built from what set_import_folder returned, not from the request, so the page
  // sees the settings as stored.
  write_library_settings(out, *stored);
  return json_of(out);
}

}  // namespace keltro::app::commands
