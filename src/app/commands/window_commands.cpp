#include "app/commands/window_commands.h"

#include "app/commands/command_table.h"

namespace keltro::app::commands {

core::Result<JsonText> show_main_window(CommandContext& ctx) {
  if (auto shown = ctx.app().show_main_window(); !shown) return std::unexpected(shown.error());
  return json_null();
}

core::Result<JsonText> open_url(CommandContext& ctx) {
  auto url = ctx.args().text("url");
  if (!url) return std::unexpected(url.error());
  // Exactly these prefixes: another scheme, or the same one in capitals,
  // never reaches the system.
  if (!url->starts_with("http://") && !url->starts_with("https://")) {
    return std::unexpected(std::string("only http(s) URLs are allowed"));
  }
  if (auto opened = ctx.app().open_url(*url); !opened) return std::unexpected(opened.error());
  return json_null();
}

}  // namespace keltro::app::commands
