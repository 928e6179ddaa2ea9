#include "app/shell/web/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/app_config.h"
#include "app/shell/web/content_policy.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"

namespace keltro::shell {

// A reply object with the JS context of the message it answers, released
// when the last copy goes away.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* message_reply, JSCContext* message_context)
      : reply(webkit_script_message_reply_ref(message_reply)),
        context(JSC_CONTEXT(g_object_ref(message_context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

namespace {

constexpr const char* kHandlerName = "keltro";

bool starts_with(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

std::string app_prefix() { return std::string(kAppOrigin) + "/"; }

std::string property_text(JSCValue* object, const char* name) {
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

}  // namespace

struct PageView::Impl {
  std::span<const AssetEntry> assets;
  PageViewHooks hooks;
  std::string secret = new_bridge_secret();
  std::string csp = app_content_security_policy(embedded_page_script_hashes());
  WebKitWebView* view = nullptr;
  std::shared_ptr<app::OutboundChannel> channel;
  // Calls waiting for their answer, by ticket (event-loop thread only).
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingReply>> pending;
  std::uint64_t next_ticket = 1;

  // Desktop file drags over the view.
  struct Drag {
    bool data_requested = false;
    bool entered = false;
    bool dropping = false;
    guint leave_source = 0;
    std::vector<std::string> paths;
    int x = 0;
    int y = 0;

    // The pointer is still over the view: a leave waiting to be sent was
    // only GTK's leave before a motion or a drop.
    void moved_to(int to_x, int to_y) {
      if (leave_source != 0) {
        g_source_remove(leave_source);
        leave_source = 0;
      }
      x = to_x;
      y = to_y;
    }
  } drag;

  void serve(WebKitURISchemeRequest* request);
  gboolean on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void drain();
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void emit_drag(const char* type);
};

void PageView::Impl::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri.starts_with(app_prefix()) && uri != kAppOrigin) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such host: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto served = serve_asset(assets, path != nullptr && path[0] == '/' ? path : "/");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(served->bytes.size());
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
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean PageView::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_object(value)) return FALSE;
  auto call = read_page_call(secret, property_text(value, "secret"), property_text(value, "cmd"),
                             property_text(value, "args"));
  std::uint64_t ticket = next_ticket++;
  pending.emplace(ticket, std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
  if (!call) {
    // A message from a frame or script without the secret learns nothing more.
    channel->push_reply(ticket, app::Reply{false, nlohmann::json(call.error()).dump()});
    return TRUE;
  }
  hooks.on_call(app::Call(std::move(call->cmd), std::move(call->args.value),
                          app::OutboundChannel::reply_to(channel, ticket),
                          std::move(call->args.repeated)));
  return TRUE;
}

void PageView::Impl::drain() {
  auto items = channel->take_all();
  std::vector<std::pair<std::string, std::string>> events;
  auto flush_events = [&] {
    if (events.empty()) return;
    std::string script = deliver_events_script(events);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    events.clear();
  };
  for (auto& item : items) {
    if (item.kind == app::Outbound::Kind::event) {
      events.emplace_back(std::move(item.name), std::move(item.json));
      continue;
    }
    flush_events();
    auto it = pending.find(item.ticket);
    if (it == pending.end()) continue;
    // Built on the event-loop thread, in the context of the message it answers.
    std::string record = answer_record(item.ok, item.json);
    JSCValue* answer = jsc_value_new_from_json(it->second->context, record.c_str());
    if (answer == nullptr) answer = jsc_value_new_null(it->second->context);
    webkit_script_message_reply_return_value(it->second->reply, answer);
    g_object_unref(answer);
    pending.erase(it);
  }
  flush_events();
}

gboolean PageView::Impl::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool external = starts_with(uri, "http://") || starts_with(uri, "https://");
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
  if (external && webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && hooks.open_external) {
    hooks.open_external(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void PageView::Impl::emit_drag(const char* type) {
  nlohmann::ordered_json payload;
  payload["type"] = type;
  payload["paths"] = drag.paths;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  payload["position"] = {{"x", drag.x * scale}, {"y", drag.y * scale}};
  channel->push_event("drag-drop", payload.dump());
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
    if (file == nullptr) continue;
    paths.push_back(core::to_valid_utf8(file));
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                        PageView::Impl* self) {
  if (!is_file_drag(context)) return FALSE;
  auto& drag = self->drag;
  drag.moved_to(x, y);
  if (!drag.data_requested) {
    drag.data_requested = true;
    gtk_drag_get_data(GTK_WIDGET(self->view), context, uri_list_atom(), time);
  } else if (drag.entered) {
    self->emit_drag("over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_leave(gpointer data) {
  auto* self = static_cast<PageView::Impl*>(data);
  self->drag.leave_source = 0;
  if (self->drag.entered) self->emit_drag("leave");
  self->drag = {};
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, PageView::Impl* self) {
  if (!is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop: wait a turn of the loop to see.
  if (self->drag.leave_source == 0) self->drag.leave_source = g_idle_add(emit_leave, self);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      PageView::Impl* self) {
  if (!is_file_drag(context)) return FALSE;
  auto& drag = self->drag;
  drag.moved_to(x, y);
  drag.dropping = true;
  gtk_drag_get_data(GTK_WIDGET(self->view), context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, PageView::Impl* self) {
  if (gtk_selection_data_get_target(data) != uri_list_atom() || !is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& drag = self->drag;
  drag.paths = dropped_paths(data);
  if (drag.dropping) {
    if (!drag.entered) self->emit_drag("enter");
    self->emit_drag("drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->drag = {};
    return;
  }
  if (!drag.entered) {
    drag.entered = true;
    self->emit_drag("enter");
  }
}

void on_serve(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<PageView::Impl*>(data)->serve(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  return static_cast<PageView::Impl*>(data)->on_message(value, reply);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  return static_cast<PageView::Impl*>(data)->decide(decision, type);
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

gboolean drain_outbound(gpointer data) {
  static_cast<PageView::Impl*>(data)->drain();
  return G_SOURCE_REMOVE;
}

// Keys that only a browser acts on: reload, find, print, zoom, caret browsing.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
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

}  // namespace

PageView::PageView(std::span<const AssetEntry> assets, PageViewHooks hooks)
    : impl_(std::make_unique<Impl>()) {
  impl_->assets = assets;
  impl_->hooks = std::move(hooks);
  Impl* self = impl_.get();
  impl_->channel = std::make_shared<app::OutboundChannel>([self] { g_idle_add(drain_outbound, self); });
  // The page drops events until it listens (the bridge script does that).
  impl_->channel->set_listening(true);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_serve, self,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(self->secret);
  std::string allowed = app_prefix() + "*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::keltro",
                   G_CALLBACK(on_script_message), self);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);

  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "settings",
                                             settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_ref_sink(impl_->view);

  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(impl_->view, "context-menu", G_CALLBACK(on_context_menu), self);
  g_signal_connect(impl_->view, "create", G_CALLBACK(on_create), self);
  g_signal_connect(impl_->view, "permission-request", G_CALLBACK(on_permission_request), self);
  g_signal_connect(impl_->view, "key-press-event", G_CALLBACK(on_key_press), self);
  g_signal_connect(impl_->view, "drag-motion", G_CALLBACK(on_drag_motion), self);
  g_signal_connect(impl_->view, "drag-leave", G_CALLBACK(on_drag_leave), self);
  g_signal_connect(impl_->view, "drag-drop", G_CALLBACK(on_drag_drop), self);
  g_signal_connect(impl_->view, "drag-data-received", G_CALLBACK(on_drag_data_received), self);
  core::logger(core::log_target::webview_guard).info("webview: context menu and browser keys off");
}

PageView::~PageView() {
  if (impl_->view != nullptr) g_object_unref(impl_->view);
}

GtkWidget* PageView::widget() const { return GTK_WIDGET(impl_->view); }

void PageView::load(const std::string& path) {
  std::string uri = std::string(kAppOrigin) + path;
  webkit_web_view_load_uri(impl_->view, uri.c_str());
}

const std::shared_ptr<app::OutboundChannel>& PageView::channel() const { return impl_->channel; }

}  // namespace keltro::shell
