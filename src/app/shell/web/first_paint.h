#pragma once
// The colour that the window and its web view show before the page has painted
// anything: the background of the page's splash, light or dark as the mode
// stored in settings.json says (dark when none is stored), so that a start
// never flashes white.

#include <gdk/gdk.h>

namespace keltro::shell {

// Reads settings.json; for start-up, before the event loop runs.
GdkRGBA first_paint_colour();

}  // namespace keltro::shell
