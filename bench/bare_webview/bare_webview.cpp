// The comparison window of the start-up benchmark: the least a GTK 3 program
// does to show a page in WebKitGTK 4.1. One window of the product's size,
// with a web view that loads index.html from a custom scheme answering with
// plain file reads from a folder (no table, no compression, no policy).
// The window is mapped as the program maps its own: realized hidden so that
// the page loads at once, and shown when the page asks (its first command,
// "show_main_window"); the page's every other command is refused.
//
//   bare_webview <folder>      (the built front-end, build/frontend-dist)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string folder;

const char* content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".woff2")) return "font/woff2";
  if (path.ends_with(".woff")) return "font/woff";
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents((folder + path).c_str(), &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
}

// The page's whole bridge: the one command that shows the window.
constexpr const char* kBridge = R"((() => {
  Object.defineProperty(window, '__keltro', {
    value: Object.freeze({
      invoke(cmd) {
        if (cmd !== 'show_main_window') return Promise.reject('not in the bare window');
        window.webkit.messageHandlers.show.postMessage(0);
        return Promise.resolve(null);
      },
      listen() {},
    }),
  });
})();)";

void show(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview <folder>\n");
    return 2;
  }
  folder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "keltro", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "keltro");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      scripts, webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  g_signal_connect(scripts, "script-message-received::show", G_CALLBACK(show), window);
  webkit_user_content_manager_register_script_message_handler(scripts, "show");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            scripts, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "keltro://app/index.html");
  // Realized now so that the page loads while the window is hidden.
  gtk_widget_realize(window);
  gtk_main();
  return 0;
}
