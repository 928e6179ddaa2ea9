/*
 * Runs the tag write before the callback, which must hold a target: an empty one throws after the
 * file has changed.
 */
#include "app/commands/colour_write.h"

#include "playout/file_commands.h"

namespace keltro::app {

core::Status write_colour_then_tell(const std::string& path, const std::optional<std::string>& colour,
                                    const ColourListener& tell) {
  if (auto written = playout::write_colour(path, colour); !written) return written;
  tell(path, colour);
  return core::ok();
}

}  // namespace keltro::app
