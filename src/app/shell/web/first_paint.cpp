#include "app/shell/web/first_paint.h"

#include "core/settings/settings_file.h"

namespace keltro::shell {

GdkRGBA first_paint_colour() {
  // The splash's card background of the default theme in each mode.
  constexpr GdkRGBA dark{0x1d / 255.0, 0x17 / 255.0, 0x12 / 255.0, 1.0};
  constexpr GdkRGBA light{0xf7 / 255.0, 0xf3 / 255.0, 0xf0 / 255.0, 1.0};
  const auto mode = core::read_settings_section("mode").value;
  return mode && mode->is_string() && mode->get<std::string>() == "light" ? light : dark;
}

}  // namespace keltro::shell
