/*
 * Hosts the page in a WebKit view within a GTK stack and carries calls, answers, events and file
 * drags between it and the program. A page message passes on_message, gets a ticket of ours and
 * goes to the intake; its answer returns through the channel, which wakes drain on the event loop.
 * drain sends one batch at a time and runs again when the page has taken it in. A new document or
 * the end of the page's process clears waiting calls, drag and delivery round. Late callbacks hold
 * a weak reference to the state, while signal handlers hold a plain pointer that the destructor
 * disconnects.
 */
#include "app/shell/web/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/platform/json_writer.h"
#include "app/shell/app_config.h"
#include "app/shell/web/content_policy.h"
#include "app/shell/web/page_colours.h"
#include "app/shell/web/page_context.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"

namespace keltro::shell {

namespace {

constexpr const char* kHandlerName = "keltro";
// Hands a delivery's items (JSON text) to the page's bridge.
constexpr const char* kDeliverBody = "window.__keltroDeliver(JSON.parse(items));";
// A page whose process ends again this soon after it was reloaded is left
// for the user to reload, so that a page that cannot live never loops.
constexpr auto kQuietAfterReload = std::chrono::seconds(60);

spdlog::logger& log() { return core::logger(core::log_target::app); }

// Runs one step of a GTK or WebKit callback: nothing thrown crosses into C.
template <class Step>
void guarded(const char* where, Step&& step) noexcept {
  try {
    step();
  } catch (const std::exception& error) {
    log().error("web view: {} failed: {}", where, error.what());
  } catch (...) {
    log().error("web view: {} failed", where);
  }
}

bool starts_with(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

// The closing slash matters to the prefix tests: without it, an address whose host merely begins
// with the same text would match.
std::string app_prefix() { return std::string(kAppOrigin) + "/"; }

// Properties of a message, read while its callback runs (no engine value is
// kept past it).
std::string property_text(JSCValue* object, const char* name) {
  // A property that is missing or not a text reads as empty, so callers need no separate case for
  // it. The value returned is a reference of ours and is released on every path.
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

double property_number(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  // NaN stands for a missing or non-numeric property; page_ticket refuses it, so the message is
  // dropped.
  double number = std::nan("");
  if (value != nullptr && jsc_value_is_number(value)) number = jsc_value_to_double(value);
  if (value != nullptr) g_object_unref(value);
  return number;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended by the program";
  }
  return "unknown reason";
}

}  // namespace

// Held by a shared_ptr from the start, since weak_from_this is what lets idle steps and finished
// deliveries find out that the view is gone.
struct PageView::Impl : std::enable_shared_from_this<PageView::Impl> {
  std::span<const AssetEntry> assets;
  PageViewHooks hooks;
  // The injected script carries this text and on_message compares against it, so it must stay the
  // same for the life of the view, reloads included.
  std::string secret = new_bridge_secret();
  std::string csp = app_content_security_policy(embedded_page_script_hashes());
  WebKitWebView* view = nullptr;
  // The view, and in its place the notice shown when the page cannot live.
  GtkWidget* stack = nullptr;
  GtkWidget* reload_button = nullptr;
  GtkWidget* notice_title = nullptr;
  GtkWidget* notice_text = nullptr;
  std::string page_uri;
  std::shared_ptr<app::OutboundChannel> channel;
  std::unique_ptr<app::CommandIntake> intake;  // event-loop thread only
  // Calls waiting for their answer: our ticket (the one its reply comes back
  // with) to the page's ticket and load (event-loop thread only).
  struct PageCall {
    std::uint64_t ticket;
    std::string load;
  };
  std::unordered_map<std::uint64_t, PageCall> pending;
  // Not reset when a new document loads, so a late answer to an earlier document's call finds no
  // entry instead of that of a newer call.
  std::uint64_t next_ticket = 1;
  // Whether the page's process has ended and no new page was asked for.
  bool page_gone = false;
  // Empty until the first reload, so the first end of the process leads to an automatic reload.
  std::optional<std::chrono::steady_clock::time_point> last_reload;

  // Desktop file drags over the view.
  struct Drag {
    // A drag normally goes from data requested, over entered (the paths are here and the page was
    // told), to dropping. Assigning {} brings it back to no drag.
    bool data_requested = false;
    bool entered = false;
    bool dropping = false;
    // The idle source that will send the leave, or 0 when none waits. It has to be removed or have
    // run before the struct is reset, since its id is lost then.
    guint leave_source = 0;
    std::vector<std::string> paths;
    int x = 0;
    int y = 0;
  } drag;

  // Whether a delivery is with the page and not yet taken in; the round
  // changes with each document, so that a delivery to one that went never
  // holds up the next.
  bool delivering = false;
  std::uint64_t delivery_round = 0;
  // What the current document was last sent of the board.
  PageBoardSent board_sent;
  // Travels through WebKit as the callback's data: the round tells which document the delivery was
  // for, and the weak reference lets it finish after the view is gone.
  struct Delivered {
    std::weak_ptr<Impl> impl;
    std::uint64_t round;
  };

  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value);
  void drain();
  void delivered(std::uint64_t round);
  void new_delivery_round();
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer data);
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void emit_drag(const char* type);
  // The pointer is still over the view: a leave waiting to be sent was only
  // GTK's leave before a motion or a drop.
  void drag_moved_to(int x, int y);
  void drag_left();
  void forget_drag();
  void page_committed();
  void process_ended(WebKitWebProcessTerminationReason reason);
  // The window, the view's background and the notice in the colours of
  // the mode the page last stored.
  void follow_mode();
  void reload();

  // Runs `step` at the next idle turn of the event loop, if the view still
  // exists then (callable from any thread).
  static guint at_idle(std::weak_ptr<Impl> impl, void (Impl::*step)(), const char* name);
};

namespace {

struct IdleStep {
  std::weak_ptr<PageView::Impl> impl;
  void (PageView::Impl::*step)();
  const char* name;
};

// A job of the command intake, back on the event loop.
gboolean run_loop_job(gpointer data) {
  guarded("page call", [&] { (*static_cast<app::CommandIntake::LoopJob*>(data))(); });
  return G_SOURCE_REMOVE;
}

void free_loop_job(gpointer data) { delete static_cast<app::CommandIntake::LoopJob*>(data); }

gboolean run_idle_step(gpointer data) {
  auto* idle = static_cast<IdleStep*>(data);
  // The lock keeps the state alive for the whole step, even if the step lets go of the last other
  // reference.
  if (auto impl = idle->impl.lock()) guarded(idle->name, [&] { ((*impl).*(idle->step))(); });
  return G_SOURCE_REMOVE;
}

void free_idle_step(gpointer data) { delete static_cast<IdleStep*>(data); }

}  // namespace

guint PageView::Impl::at_idle(std::weak_ptr<Impl> impl, void (Impl::*step)(), const char* name) {
  // free_idle_step runs both after the step and when the source is removed early, as drag_moved_to
  // does, so the IdleStep is freed exactly once either way.
  return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_idle_step,
                         new IdleStep{std::move(impl), step, name}, free_idle_step);
}

void PageView::Impl::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri.starts_with(app_prefix()) && uri != kAppOrigin) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such host: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // A path that is missing or does not begin with a slash, as for the bare origin, is served as
  // "/".
  auto served = serve_asset(assets, path != nullptr && path[0] == '/' ? path : "/");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(served->bytes.size());
  // g_bytes_new copies the asset, so the stream stays valid after `served` is gone, while WebKit
  // is still reading from it.
  GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes over the headers, which is why they are not released below with the
  // response and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void PageView::Impl::on_message(JSCValue* value) {
  if (!jsc_value_is_object(value)) return;
  // A message from a frame or script without the secret is dropped unanswered.
  if (!page_secret_matches(secret, property_text(value, "secret"))) return;
  auto page = page_ticket(property_number(value, "ticket"));
  std::string load = property_text(value, "load");
  if (!page || !page_load_valid(load)) {
    log().warn("web view: a page message without a valid ticket or load was dropped");
    return;
  }
  std::uint64_t ticket = next_ticket++;
  // Must come before the load is moved into `pending`. A load id other than the last one clears
  // the remembered runs, so the document behind it gets its first board in full.
  board_sent.called_from(load);
  pending.emplace(ticket, PageCall{*page, std::move(load)});
  // The texts are taken here; a big argument text is read on the pool.
  std::string args = property_text(value, "args");
  // Read before the call below, because the order in which its arguments are evaluated is not
  // fixed and one of them moves `args` away.
  const std::size_t bytes = args.size();
  // The job carries copies of the texts and the handler and does not capture the view, so it can
  // run on another thread. The reply is bound to our ticket, by which drain later finds the page's
  // own.
  intake->arrive(bytes, [cmd = property_text(value, "cmd"), args = std::move(args),
                         args_error = property_text(value, "argsError"), on_call = hooks.on_call,
                         reply = app::OutboundChannel::reply_to(channel, ticket)]() mutable {
    app::Call call(cmd, read_page_args(args, args_error), std::move(reply));
    call.take_shared_answers();
    // The name is moved only now, after the call above was built from it. The inner function hands
    // the finished call to on_call in a step of its own.
    return app::CommandIntake::Read{std::move(cmd), [on_call, call = std::move(call)]() mutable {
                                      on_call(std::move(call));
                                    }};
  });
}

void PageView::Impl::drain() {
  // One delivery at a time: while the page takes one in, what comes next
  // waits in the channel, and only the newest board of it goes.
  if (delivering) return;
  auto items = channel->take_all();
  PageDelivery delivery;
  add_outbound(delivery, items, [this](std::uint64_t ticket) -> std::optional<PageCallOf> {
    auto it = pending.find(ticket);
    if (it == pending.end()) return std::nullopt;
    // The load is moved out just before the entry is erased, so each ticket can be answered once;
    // a second answer would find nothing.
    PageCallOf call{it->second.ticket, std::move(it->second.load)};
    pending.erase(it);
    return call;
  }, board_sent);
  // The delivery is empty when each item was an answer without a waiting call. With the page gone,
  // the items taken are dropped; the runs noted for them are forgotten when the next document
  // commits.
  if (delivery.empty() || page_gone) return;
  // The same function text every time, so the page's engine compiles it once;
  // the items go as an argument and are parsed as JSON, not compiled.
  std::string json = delivery.take_items();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "items", g_variant_new_string(json.c_str()));
  // The dictionary's result is a floating reference. Sinking it makes it ours for the length of
  // the call, and it is released right after.
  GVariant* packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
  delivering = true;
  // Without a world name the body runs in the page's own script world, where the bridge script is
  // injected too. The length -1 means that the text ends at its null character.
  webkit_web_view_call_async_javascript_function(
      view, kDeliverBody, -1, packed, nullptr, nullptr, nullptr, on_delivered,
      new Delivered{weak_from_this(), delivery_round});
  g_variant_unref(packed);
}

void PageView::Impl::delivered(std::uint64_t round) {
  // If a reload happens while round 3 is out, the round becomes 4. The late callback of round 3
  // then stops here instead of clearing the flag of a delivery that belongs to round 4.
  if (round != delivery_round) return;  // a delivery to a document that went
  delivering = false;
  drain();
}

void PageView::Impl::new_delivery_round() {
  // The flag is cleared here because the callback of the old round will no longer do it. The runs
  // go too, as a new document holds none that an index could refer to.
  ++delivery_round;
  delivering = false;
  board_sent.runs.clear();
}

void PageView::Impl::on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivered> done(static_cast<Delivered*>(data));
  GError* error = nullptr;
  // A delivery that ended in an error counts as finished as well. Otherwise `delivering` would
  // stay set and nothing more would be sent to this document.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (auto impl = done->impl.lock()) guarded("delivery", [&] { impl->delivered(done->round); });
}

gboolean PageView::Impl::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // A response decision is not a navigation decision, so the cast below would not fit it. FALSE
  // leaves it to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool external = starts_with(uri, "http://") || starts_with(uri, "https://");
  // No second window is opened in any case: a web address goes to the external opener when there
  // is one, and the request itself is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (external && hooks.open_external) hooks.open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  std::string news_prefix = std::string(kNewsOrigin) + "/";
  if (starts_with(uri, app_prefix()) || starts_with(uri, "about:") ||
      starts_with(uri, news_prefix)) {
    return FALSE;
  }
  // Only a link the user clicked is opened outside. A redirect or a navigation started by script
  // is stopped without opening anything.
  if (external && webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && hooks.open_external) {
    hooks.open_external(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void PageView::Impl::emit_drag(const char* type) {
  core::JsonWriter payload;
  // GTK gives positions in logical pixels and the page is sent device pixels: x = 100 at scale
  // factor 2 goes out as 200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  payload.begin_object().key("type").string(type).key("paths").begin_array();
  for (const auto& path : drag.paths) payload.string(path);
  payload.end_array().key("position").begin_object();
  payload.key("x").integer(drag.x * scale).key("y").integer(drag.y * scale).end_object();
  payload.end_object();
  channel->push_event("drag-drop", payload.take());
}

void PageView::Impl::drag_moved_to(int x, int y) {
  if (drag.leave_source != 0) {
    g_source_remove(drag.leave_source);
    drag.leave_source = 0;
  }
  drag.x = x;
  drag.y = y;
}

void PageView::Impl::drag_left() {
  // The source running this step is removed when it returns, so its id is only forgotten here;
  // removing it again would name a source that no longer exists.
  drag.leave_source = 0;
  // A leave goes only to a page that was told of the enter, and before the reset, because the
  // payload still lists the paths.
  if (drag.entered) emit_drag("leave");
  drag = {};
}

void PageView::Impl::forget_drag() {
  if (drag.leave_source != 0) g_source_remove(drag.leave_source);
  drag = {};
}

void PageView::Impl::page_committed() {
  // Answers for the document that was there before have nobody to reach.
  pending.clear();
  forget_drag();
  // Must come before drain, which would return at once while a delivery to the previous document
  // still counts as under way. What gathered in the channel meanwhile then goes to the new
  // document.
  new_delivery_round();
  drain();
}

void PageView::Impl::follow_mode() {
  const PageModeColours colours = page_mode_colours();
  webkit_web_view_set_background_color(view, &colours.background);
  GtkWidget* window = gtk_widget_get_toplevel(stack);
  // Outside a window, gtk_widget_get_toplevel returns the topmost widget, which may be the stack
  // itself; that one is not painted.
  if (gtk_widget_is_toplevel(window)) paint_widget(window, "background-color", colours.background);
  paint_widget(notice_title, "color", colours.text);
  paint_widget(notice_text, "color", colours.text);
}

void PageView::Impl::process_ended(WebKitWebProcessTerminationReason reason) {
  pending.clear();
  forget_drag();
  new_delivery_round();
  follow_mode();
  page_gone = true;
  auto now = std::chrono::steady_clock::now();
  // Measured from the last reload, whether automatic or by the button: an end 40 seconds after it
  // shows the notice, one after 70 seconds reloads again.
  if (last_reload && now - *last_reload < kQuietAfterReload) {
    log().error("web view: the page's process ended ({}), again soon after a reload; waiting for "
                "the user to reload it",
                termination_text(reason));
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "stopped");
    gtk_widget_grab_focus(reload_button);
    return;
  }
  log().warn("web view: the page's process ended ({}); reloading the page", termination_text(reason));
  // The load waits for the next idle turn, so it does not start inside WebKit's own signal. Until
  // then page_gone keeps drain from calling into the ended page.
  at_idle(weak_from_this(), &Impl::reload, "reload");
}

void PageView::Impl::reload() {
  // The button comes through here too, so a page that ends again soon after the user's reload also
  // leads back to the notice.
  last_reload = std::chrono::steady_clock::now();
  page_gone = false;
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");
  webkit_web_view_load_uri(view, page_uri.c_str());
}

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag(GdkDragContext* context) {
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
  }
  return false;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    // An address that is not a local file is skipped, so the list may be shorter than the drop or
    // empty.
    if (file == nullptr) continue;
    // The paths go into JSON text, which must be valid UTF-8, while a Linux file name may hold any
    // bytes.
    paths.push_back(core::to_valid_utf8(file));
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                        PageView::Impl* self) {
  if (!is_file_drag(context)) return FALSE;
  guarded("drag motion", [&] {
    auto& drag = self->drag;
    self->drag_moved_to(x, y);
    // The paths are asked for once per drag, at the first motion. Their arrival sends "enter", and
    // only motions after that send "over", so the page never gets an "over" before it knows the
    // files.
    if (!drag.data_requested) {
      drag.data_requested = true;
      gtk_drag_get_data(GTK_WIDGET(self->view), context, uri_list_atom(), time);
    } else if (drag.entered) {
      self->emit_drag("over");
    }
  });
  // GTK expects an answer to each motion that we claim with TRUE. It stands outside the guarded
  // step so that it is given even when that step failed.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, PageView::Impl* self) {
  if (!is_file_drag(context)) return;
  // Stops WebKit's own handling of the signal, which would otherwise run after this handler.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop: wait a turn of the loop to see.
  guarded("drag leave", [&] {
    // At most one leave waits at a time. A motion or drop that arrives first removes it in
    // drag_moved_to; otherwise drag_left sends it.
    if (self->drag.leave_source == 0) {
      self->drag.leave_source =
          PageView::Impl::at_idle(self->weak_from_this(), &PageView::Impl::drag_left, "drag leave");
    }
  });
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      PageView::Impl* self) {
  if (!is_file_drag(context)) return FALSE;
  guarded("drop", [&] {
    self->drag_moved_to(x, y);
    // Set before the data is requested, because on_drag_data_received tells by it whether the
    // paths complete a drop or only an enter.
    self->drag.dropping = true;
    gtk_drag_get_data(GTK_WIDGET(self->view), context, uri_list_atom(), time);
  });
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, PageView::Impl* self) {
  if (gtk_selection_data_get_target(data) != uri_list_atom() || !is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  bool dropped = false;
  guarded("drag data", [&] {
    auto& drag = self->drag;
    drag.paths = dropped_paths(data);
    if (drag.dropping) {
      dropped = true;
      // A quick drop can come before the first paths have arrived. The page then gets "enter" and
      // "drop" one after the other, so it sees the same order as in a slow drag.
      if (!drag.entered) self->emit_drag("enter");
      self->emit_drag("drop");
      return;
    }
    if (!drag.entered) {
      drag.entered = true;
      self->emit_drag("enter");
    }
  });
  // Done outside the guarded step: a drop must be finished towards its source even when sending it
  // failed, and is then reported as unsuccessful. The second FALSE says that the source's files
  // are not to be deleted.
  if (self->drag.dropping) {
    gtk_drag_finish(context, dropped ? TRUE : FALSE, FALSE, time);
    self->forget_drag();
  }
}

void on_serve(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<std::weak_ptr<PageView::Impl>*>(data)->lock();
  bool answered = false;
  if (impl) {
    guarded("serve", [&] {
      impl->serve(request);
      answered = true;
    });
  }
  // The view is gone or serving threw. The request is still ended with an error, so that it does
  // not stay open.
  if (answered) return;
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "not served");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void forget_weak_impl(gpointer data) { delete static_cast<std::weak_ptr<PageView::Impl>*>(data); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, PageView::Impl* self) {
  guarded("page message", [&] { self->on_message(webkit_javascript_result_get_js_value(result)); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, PageView::Impl* self) {
  gboolean decided = FALSE;
  guarded("navigation policy", [&] { decided = self->decide(decision, type); });
  return decided;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, PageView::Impl* self) {
  // At the commit the new document replaces the old one. Earlier load events still belong to the
  // old document, whose calls may yet be answered.
  if (event == WEBKIT_LOAD_COMMITTED) guarded("page load", [&] { self->page_committed(); });
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           PageView::Impl* self) {
  guarded("page process end", [&] { self->process_ended(reason); });
}

void on_reload_clicked(GtkButton*, PageView::Impl* self) {
  guarded("reload", [&] { self->reload(); });
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;  // no browser menu
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Keys that only a browser acts on: reload, find, print, zoom, caret browsing.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  // Lower-cased so that Shift or Caps Lock makes no difference: Control+R and Control+Shift+R are
  // both caught. TRUE ends the handling here, so neither WebKit nor the page gets the key.
  guint key = gdk_keyval_to_lower(event->keyval);
  bool control = (event->state & GDK_CONTROL_MASK) != 0;
  if (key == GDK_KEY_F5 || key == GDK_KEY_F7 || key == GDK_KEY_F12) return TRUE;
  if (control && (key == GDK_KEY_r || key == GDK_KEY_f || key == GDK_KEY_p || key == GDK_KEY_g ||
                  key == GDK_KEY_plus || key == GDK_KEY_minus || key == GDK_KEY_equal ||
                  key == GDK_KEY_0 || key == GDK_KEY_u)) {
    return TRUE;
  }
  return FALSE;
}

// What the window shows when the page's process ended twice in a short time.
// Its text is in the page's colour, as the window's background is.
GtkWidget* stopped_notice(PageView::Impl* self, const GdkRGBA& text_colour) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title), "<big><b>The board stopped working</b></big>");
  GtkWidget* text = gtk_label_new(
      "Its page ended unexpectedly twice in a short time. Carts on air keep playing.\n"
      "Reload to bring the board back.");
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  paint_widget(title, "color", text_colour);
  paint_widget(text, "color", text_colour);
  // Kept so that follow_mode can repaint both labels when the stored mode has changed since they
  // were made.
  self->notice_title = title;
  self->notice_text = text;
  self->reload_button = gtk_button_new_with_mnemonic("_Reload");
  gtk_widget_set_halign(self->reload_button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_default(self->reload_button, TRUE);
  g_signal_connect(self->reload_button, "clicked", G_CALLBACK(on_reload_clicked), self);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), self->reload_button, FALSE, FALSE, 0);
  // A stack can only switch to a child that is itself shown, so the notice is shown now although
  // the page stays in front.
  gtk_widget_show_all(box);
  return box;
}

}  // namespace

PageView::PageView(std::span<const AssetEntry> assets, PageViewHooks hooks, std::string extra_script)
    : impl_(std::make_shared<Impl>()) {
  impl_->assets = assets;
  impl_->hooks = std::move(hooks);
  Impl* self = impl_.get();
  // The wake-up holds a weak reference: the state owns the channel, and a strong one would keep
  // both alive in a circle. It only schedules drain, so a push from another thread never touches
  // the view directly.
  impl_->channel = std::make_shared<app::OutboundChannel>(
      [impl = std::weak_ptr<Impl>(impl_)] { Impl::at_idle(impl, &Impl::drain, "delivery"); });
  impl_->intake = std::make_unique<app::CommandIntake>(
      [](app::CommandIntake::LoopJob job) {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_loop_job, new app::CommandIntake::LoopJob(std::move(job)),
                        free_loop_job);
      },
      // Below the page's messages, which the web view hands over at a
      // higher priority: a call arrived meanwhile is taken first.
      [](app::CommandIntake::LoopJob job) {
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_loop_job, new app::CommandIntake::LoopJob(std::move(job)),
                        free_loop_job);
      },
      impl_->hooks.post_bulk);
  // The page drops events until it listens (the bridge script does that).
  impl_->channel->set_listening(true);

  WebKitWebContext* context = new_page_context();
  // The context can outlive this object, so it gets a weak reference on the heap, which
  // forget_weak_impl frees when the context drops the handler.
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_serve,
                                         new std::weak_ptr<Impl>(impl_), forget_weak_impl);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(self->secret);
  std::string allowed = app_prefix() + "*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  // Injected at document start, so the bridge is there before the page's own scripts run, and only
  // into the top frame of addresses under the app's origin. The extra script below runs at
  // document end and can rely on it.
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (!extra_script.empty()) {
    WebKitUserScript* extra = webkit_user_script_new(
        extra_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
  // Messages without a reply: each call's answer is delivered later, by its
  // ticket, with the events.
  g_signal_connect(content, "script-message-received::keltro", G_CALLBACK(on_script_message), self);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);

  // Context and content manager can only be given at construction. The view takes references of
  // its own, so ours are released right after.
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "settings",
                                             settings, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(settings);
  const PageModeColours colours = page_mode_colours();
  webkit_web_view_set_background_color(impl_->view, &colours.background);

  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(impl_->view, "web-process-terminated", G_CALLBACK(on_process_terminated), self);
  g_signal_connect(impl_->view, "context-menu", G_CALLBACK(on_context_menu), self);
  g_signal_connect(impl_->view, "create", G_CALLBACK(on_create), self);
  g_signal_connect(impl_->view, "permission-request", G_CALLBACK(on_permission_request), self);
  g_signal_connect(impl_->view, "key-press-event", G_CALLBACK(on_key_press), self);
  g_signal_connect(impl_->view, "drag-motion", G_CALLBACK(on_drag_motion), self);
  g_signal_connect(impl_->view, "drag-leave", G_CALLBACK(on_drag_leave), self);
  g_signal_connect(impl_->view, "drag-drop", G_CALLBACK(on_drag_drop), self);
  g_signal_connect(impl_->view, "drag-data-received", G_CALLBACK(on_drag_data_received), self);

  impl_->stack = gtk_stack_new();
  // Turns the new widget's floating reference into ours, so the stack outlives its removal from a
  // window.
  g_object_ref_sink(impl_->stack);
  gtk_widget_show(GTK_WIDGET(impl_->view));
  gtk_stack_add_named(GTK_STACK(impl_->stack), GTK_WIDGET(impl_->view), "page");
  gtk_stack_add_named(GTK_STACK(impl_->stack), stopped_notice(self, colours.text), "stopped");
  gtk_stack_set_visible_child_name(GTK_STACK(impl_->stack), "page");
  core::logger(core::log_target::webview_guard).info("webview: context menu and browser keys off");
}

PageView::~PageView() {
  // The widgets may outlive this object inside their window: nothing of
  // theirs may call into it any more.
  Impl* self = impl_.get();
  // Removes a waiting leave, whose step could otherwise still run if something else held the
  // state.
  self->forget_drag();
  g_signal_handlers_disconnect_by_data(self->view, self);
  // The content manager and the button are objects of their own, so disconnecting from the view
  // does not cover them. Our reference to the stack goes last, once the handlers are off.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->view), self);
  g_signal_handlers_disconnect_by_data(self->reload_button, self);
  g_object_unref(self->stack);
}

GtkWidget* PageView::widget() const { return impl_->stack; }

void PageView::load(const std::string& path) {
  // The path is appended as it is and has to begin with a slash. The full address is kept because
  // reload uses it again, so load must have been called before a reload can bring the page back.
  impl_->page_uri = std::string(kAppOrigin) + path;
  webkit_web_view_load_uri(impl_->view, impl_->page_uri.c_str());
}

const std::shared_ptr<app::OutboundChannel>& PageView::channel() const { return impl_->channel; }

}  // namespace keltro::shell
