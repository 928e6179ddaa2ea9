/*
 * Reads and writes what an audio file carries about itself: length, title, artist, artwork and
 * colour. Each handler takes a path from the page and leaves the file work to the playout library
 * or, for writing a colour, to write_colour_then_tell. Missing values are answered as null through
 * text_or_null and do not reject the call. Only the colour write involves the control hub.
 */
#include "app/commands/tag_commands.h"

#include "app/commands/colour_write.h"
#include "app/commands/command_table.h"
#include "playout/file_commands.h"
#include "remote/hub/control_hub.h"

namespace keltro::app::commands {
namespace {

JsonText text_or_null(const std::optional<std::string>& text) { return text ? json_string(*text) : json_null(); }

}  // namespace

core::Result<JsonText> probe_audio_file(CommandContext& ctx) {
  auto path = ctx.args().text("path");
  if (!path) return std::unexpected(path.error());
  auto info = playout::probe_audio_file(*path);
  if (!info) return std::unexpected(std::move(info.error()));
  core::JsonWriter out;
  out.begin_object().key("durationMs").unsigned_integer(info->duration_ms);
  // The helper returns finished JSON, so it goes in raw: a title Intro is already "Intro" with its
  // quotes, and string() would quote it again. A missing title becomes a bare null.
  out.key("title").raw(text_or_null(info->title).text);
  out.key("artist").raw(text_or_null(info->artist).text).end_object();
  return json_of(out);
}

core::Result<JsonText> write_audio_tags(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  // Both title and artist must be given as texts. A call that sends only one is rejected before
  // the file is written.
  auto title = args.text("title");
  if (!title) return std::unexpected(title.error());
  auto artist = args.text("artist");
  if (!artist) return std::unexpected(artist.error());
  if (auto written = playout::write_audio_tags(*path, *title, *artist); !written) {
    return std::unexpected(written.error());
  }
  return json_null();
}

core::Result<JsonText> read_artwork(CommandContext& ctx) {
  auto path = ctx.args().text("path");
  if (!path) return std::unexpected(path.error());
  // read_artwork gives an optional and no error, so the page gets null whenever there is no value
  // and cannot learn why.
  return text_or_null(playout::read_artwork(*path));
}

core::Result<JsonText> write_artwork(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto image = args.text("imagePath");
  if (!image) return std::unexpected(image.error());
  if (auto written = playout::write_artwork(*path, *image); !written) return std::unexpected(written.error());
  return json_null();
}

core::Result<JsonText> read_colour(CommandContext& ctx) {
  auto path = ctx.args().text("path");
  if (!path) return std::unexpected(path.error());
  return text_or_null(playout::read_colour(*path));
}

core::Result<JsonText> write_colour(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  // A null colour is a valid request and is passed on as an empty optional. Only a failed argument
  // read returns here.
  auto colour = args.text_or_null("colour");
  if (!colour) return std::unexpected(colour.error());
  // This shared pointer keeps the hub alive for the whole call. The callback holds a reference to
  // this local, so it must not be kept or run after the handler returns.
  std::shared_ptr<remote::ControlHub> hub = ctx.hub();
  auto written = write_colour_then_tell(*path, *colour, [&hub](const std::string& file,
                                                               const std::optional<std::string>& value) {
    hub->set_file_colour(file, value);
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return json_null();
}

}  // namespace keltro::app::commands
