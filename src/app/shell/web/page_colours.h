#pragma once
// The page's colours for what the native side draws itself, light or dark as
// the mode stored in settings.json says (dark when none is stored): the
// background of the page's splash, which the window and its web view show
// before the page has painted anything, so that a start never flashes white,
// and the page's text colour for the notice that stands in for a page that
// cannot live.

#include <gtk/gtk.h>

namespace keltro::shell {

struct PageModeColours {
  GdkRGBA background;
  GdkRGBA text;
};

// Reads settings.json (where the page stores its mode as the user switches
// it): at start-up, and when the page's process ended.
PageModeColours page_mode_colours();

// Gives one widget (not its children) a colour: `property` is a CSS colour
// property, "background-color" or "color"; a later paint of the same
// property replaces it.
void paint_widget(GtkWidget* widget, const char* property, const GdkRGBA& colour);

}  // namespace keltro::shell
