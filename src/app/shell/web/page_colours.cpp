/*
 * Picks the page's two colours for the stored mode and applies a colour to a single widget through
 * a CSS provider of its own. The two functions share no state: the mode is read anew on each call,
 * and the provider is kept on the widget.
 */
#include "app/shell/web/page_colours.h"

#include <string>

#include "core/settings/settings_file.h"

namespace keltro::shell {

PageModeColours page_mode_colours() {
  // The splash's card background and the text colour of the default theme
  // in each mode.
  constexpr PageModeColours dark{{0x1d / 255.0, 0x17 / 255.0, 0x12 / 255.0, 1.0},
                                 {0xfc / 255.0, 0xf9 / 255.0, 0xf7 / 255.0, 1.0}};
  constexpr PageModeColours light{{0xf7 / 255.0, 0xf3 / 255.0, 0xf0 / 255.0, 1.0},
                                  {0x1d / 255.0, 0x17 / 255.0, 0x12 / 255.0, 1.0}};
  const auto mode = core::read_settings_section("mode").value;
  // A mode that is missing, no text or anything but "light" gives dark; the type is tested before
  // the text is taken.
  return mode && mode->is_string() && mode->get<std::string>() == "light" ? light : dark;
}

void paint_widget(GtkWidget* widget, const char* property, const GdkRGBA& colour) {
  gchar* text = gdk_rgba_to_string(&colour);
  const std::string rule = std::string("* { ") + property + ": " + text + "; }";
  g_free(text);
  // One provider per widget and property, loaded again by a later paint.
  const std::string key = std::string("keltro-paint-") + property;
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), key.c_str()));
  if (provider == nullptr) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The widget's data takes over our reference, so the provider is released with the widget.
    g_object_set_data_full(G_OBJECT(widget), key.c_str(), provider, g_object_unref);
  }
  gtk_css_provider_load_from_data(provider, rule.c_str(), -1, nullptr);
}

}  // namespace keltro::shell
