/*
 * Keeps the main window and its remembered geometry. The constructor builds the window hidden,
 * applies the saved state, connects the handlers and realizes it; from then on the configure and
 * window-state events keep the fields up to date that save_state writes back. The close button
 * does not destroy the window but calls on_close. The error box at the end is separate: another
 * thread posts it to the event loop and waits on two promises, one for shown and one for closed.
 */
#include "app/shell/gtk/main_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/shell/app_config.h"
#include "app/shell/process/watchdog.h"
#include "app/shell/web/page_colours.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::shell {

// Held by pointer so that its address stays fixed: the signal handlers get it as their data.
struct MainWindow::Impl {
  GtkWidget* window = nullptr;
  std::filesystem::path state_file;
  std::function<void()> on_close;
  // The window's size and position while it was last neither maximized nor
  // full screen.
  int normal_width = kMainWindowWidth;
  int normal_height = kMainWindowHeight;
  int normal_x = 0;
  int normal_y = 0;
  bool maximized = false;
  bool fullscreen = false;

  void restore(const WindowState& state);
  WindowState capture() const;
};

namespace {

// Tells whether the point lies on a connected monitor. Right and bottom edges are excluded: on a
// 1920 x 1080 monitor at 0,0 an x of 1919 is inside and 1920 is not.
bool on_a_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) {
      return true;
    }
  }
  return false;
}

gboolean on_delete(GtkWidget*, GdkEvent*, MainWindow::Impl* self) {
  try {
    if (self->on_close) self->on_close();
  } catch (const std::exception& error) {
    core::logger(core::log_target::app).error("window close: {}", error.what());
  }
  // TRUE stops GTK's default handler, which would destroy the window while it is still in use.
  return TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, MainWindow::Impl* self) {
  // Maximized and full-screen sizes are kept out, so that leaving those states after a restart
  // finds the ordinary size again.
  if (!self->maximized && !self->fullscreen) {
    gtk_window_get_size(GTK_WINDOW(widget), &self->normal_width, &self->normal_height);
    gtk_window_get_position(GTK_WINDOW(widget), &self->normal_x, &self->normal_y);
  }
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, MainWindow::Impl* self) {
  self->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace

void MainWindow::Impl::restore(const WindowState& state) {
  // A saved size below the minimum is raised, each side by itself: 1000 x 900 becomes 1280 x 900.
  normal_width = std::max(state.width, kMainWindowWidth);
  normal_height = std::max(state.height, kMainWindowHeight);
  gtk_window_set_default_size(GTK_WINDOW(window), normal_width, normal_height);
  // The last normal position is used, not x and y, which may be those of a maximized window. If
  // its monitor is gone, no move is made and the window manager places the window.
  if (on_a_monitor(state.prev_x, state.prev_y)) {
    normal_x = state.prev_x;
    normal_y = state.prev_y;
    gtk_window_move(GTK_WINDOW(window), normal_x, normal_y);
  }
  // Comes after size and position, so that these are what the window returns to. The maximized and
  // fullscreen fields are not set here; the window-state event does that.
  if (state.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (state.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
}

WindowState MainWindow::Impl::capture() const {
  WindowState state;
  state.width = normal_width;
  state.height = normal_height;
  // x and y are where the window is now, while prev_x and prev_y hold the last normal position,
  // the one restore reads.
  gtk_window_get_position(GTK_WINDOW(window), &state.x, &state.y);
  state.prev_x = normal_x;
  state.prev_y = normal_y;
  state.maximized = maximized;
  state.fullscreen = fullscreen;
  state.visible = gtk_widget_get_visible(window);
  state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
  return state;
}

MainWindow::MainWindow(GtkWidget* content, std::filesystem::path state_file,
                       std::function<void()> on_close)
    : impl_(std::make_unique<Impl>()) {
  impl_->state_file = std::move(state_file);
  impl_->on_close = std::move(on_close);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = window;
  // A string_view need not end in a null byte, so a std::string is made for the C call.
  gtk_window_set_title(GTK_WINDOW(window), std::string(kMainWindowTitle).c_str());
  gtk_widget_set_name(window, std::string(kMainWindowLabel).c_str());
  gtk_window_set_role(GTK_WINDOW(window), std::string(kMainWindowLabel).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWindowWidth, kMainWindowHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMainWindowWidth;
  minimum.min_height = kMainWindowHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  // The window's own background, seen before the web view has painted.
  paint_widget(window, "background-color", page_mode_colours().background);
  gtk_container_add(GTK_CONTAINER(window), content);
  // The content is marked visible now, so that showing the window later is enough to show both.
  gtk_widget_show(content);
  // Must come before the window is realized, as the default size counts only for a window not yet
  // realized. Without a saved state the fixed size from above stays.
  if (auto state = load_window_state(impl_->state_file, kMainWindowLabel)) impl_->restore(*state);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), impl_.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), impl_.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), impl_.get());
  // Realized now so that the web view starts loading while the window is hidden.
  gtk_widget_realize(window);
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
MainWindow::~MainWindow() = default;

core::Status MainWindow::show_and_focus() {
  GtkWindow* window = GTK_WINDOW(impl_->window);
  gtk_widget_show(impl_->window);
  gtk_window_present(window);
  // Set last, so that the flag is never true before the window was asked to show.
  main_window_shown().store(true);
  return core::ok();
}

void MainWindow::bring_to_front() {
  GtkWindow* window = GTK_WINDOW(impl_->window);
  // Showing a minimized window does not bring it back by itself, so it is restored first.
  gtk_window_deiconify(window);
  gtk_widget_show(impl_->window);
  gtk_window_present(window);
}

void MainWindow::save_state() {
  auto saved = save_window_state(impl_->state_file, kMainWindowLabel, impl_->capture());
  if (!saved) core::logger(core::log_target::app).warn("window state: {}", saved.error());
}

namespace {

struct ErrorBoxRequest {
  std::string text;
  std::string caption;
  std::promise<void> shown;
  std::promise<void> closed;
};

void on_box_response(GtkDialog* dialog, gint, gpointer data) {
  // The box goes before the promise is set, because that wakes the caller, which may end the
  // process at once. The response value is not looked at: closing the box counts like OK.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  static_cast<ErrorBoxRequest*>(data)->closed.set_value();
}

gboolean put_up_box(gpointer data) {
  auto* request = static_cast<ErrorBoxRequest*>(data);
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", request->text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request->caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), request);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  // Ends the caller's bounded wait; from here on it waits for the user.
  request->shown.set_value();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool show_error_box_from_thread(const std::string& text, const std::string& caption) {
  // Lives until the process ends: the event loop may still hold it.
  auto* request = new ErrorBoxRequest{text, caption, {}, {}};
  auto shown = request->shown.get_future();
  auto closed = request->closed.get_future();
  // Ahead of the page's own start-up work, which may keep the loop busy on a
  // loaded machine: an idle callback could starve behind it. A loop that is
  // truly hung still lets the caller end the process after the bound.
  g_idle_add_full(G_PRIORITY_HIGH, put_up_box, request, nullptr);
  // On a timeout the callback stays queued, so the box may still appear after false was returned.
  if (shown.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
  // Has no time limit, since the user may take as long as they like to read the box.
  closed.wait();
  return true;
}

}  // namespace keltro::shell
