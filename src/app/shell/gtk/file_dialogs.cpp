/*
 * Runs a file chooser for a thread that is not the event loop's. The request and a promise travel
 * together in a heap object: the caller posts it as an idle callback and blocks on the future, the
 * event loop builds and shows the dialog, and the response handler fulfils the promise and frees
 * the object. Exceptions caught on the event loop are carried back through the promise and come
 * out as a failed result.
 */
#include "app/shell/gtk/file_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <future>
#include <memory>

namespace keltro::shell {

std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // The character functions are undefined for negative values, which a plain char above 0x7f can
    // have.
    auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A wildcard character in brackets matches only itself.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

namespace {

// Has one owner at a time: the caller, then the idle callback, then the dialog's response handler,
// which deletes it.
struct DialogRun {
  app::DialogRequest request;
  std::promise<app::DialogChoice> answer;
};

GtkFileChooserAction action_of(app::DialogKind kind) {
  switch (kind) {
    case app::DialogKind::pick_folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case app::DialogKind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case app::DialogKind::open_file:
    case app::DialogKind::open_files:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

app::DialogChoice chosen(GtkNativeDialog* dialog, gint response) {
  app::DialogChoice choice;
  // An empty choice stands for cancelled, whatever way the dialog was closed without accepting.
  if (response != GTK_RESPONSE_ACCEPT) return choice;
  // The caller owns both the list and the reference on each file, so the deleter releases the two
  // together.
  std::unique_ptr<GSList, void (*)(GSList*)> files(
      gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)),
      [](GSList* list) { g_slist_free_full(list, g_object_unref); });
  for (GSList* item = files.get(); item != nullptr; item = item->next) {
    GFile* file = G_FILE(item->data);
    gchar* path = g_file_get_path(file);
    // A file without a local path gives null and is named by its URI instead; either string is
    // freed with g_free.
    std::unique_ptr<gchar, void (*)(gpointer)> text(path != nullptr ? path : g_file_get_uri(file), g_free);
    choice.emplace_back(text.get());
  }
  return choice;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  // An exception must not unwind through GTK's C frames, and the waiting thread needs an answer in
  // either case.
  try {
    run->answer.set_value(chosen(dialog, response));
  } catch (...) {
    run->answer.set_exception(std::current_exception());
  }
  gtk_native_dialog_destroy(dialog);
  // A native dialog is not owned by GTK as a top-level window is; destroying it leaves the
  // reference from its creation, dropped here.
  g_object_unref(dialog);
}

void show_dialog(DialogRun* run) {
  const app::DialogRequest& request = run->request;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, action_of(request.kind), nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == app::DialogKind::open_files);
  if (request.kind == app::DialogKind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.suggested_name) gtk_file_chooser_set_current_name(chooser, request.suggested_name->c_str());
  }
  // Without a filter name the extensions are ignored and the chooser shows all files.
  if (!request.filter_name.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const auto& extension : request.extensions) {
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean open_dialog(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  try {
    show_dialog(run);
  } catch (...) {
    // What can throw comes before the response handler is connected, so the run is still owned
    // here.
    run->answer.set_exception(std::current_exception());
    delete run;
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

core::Result<app::DialogChoice> run_file_dialog(const app::DialogRequest& request) {
  // Waiting here would block the loop that has to run the idle callback, and the answer would
  // never come.
  if (g_main_context_is_owner(g_main_context_default())) {
    return core::fail("a dialog cannot wait on the event-loop thread");
  }
  auto run = std::make_unique<DialogRun>();
  run->request = request;
  // Taken before the hand-over: afterwards the event loop may delete the run at any moment.
  auto answer = run->answer.get_future();
  g_idle_add(open_dialog, run.release());
  try {
    return answer.get();
  } catch (const std::exception& error) {
    return core::fail("file dialog failed: {}", error.what());
  }
}

}  // namespace keltro::shell
