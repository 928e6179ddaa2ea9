#include "support/dialog_watch.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace keltro::test {

namespace {

using nlohmann::json;

// Looked at every 20 ms on the main loop: no GTK signal tells when a
// chooser's file list has finished loading, but what it shows can be read.
constexpr guint kLookEveryMs = 20;

std::string text_of(gchar* owned) {
  std::unique_ptr<gchar, void (*)(gpointer)> text(owned, g_free);
  return text ? std::string(text.get()) : std::string();
}

// The first descendant (internal children too) for which `match` holds.
template <class Match>
GtkWidget* find_widget(GtkWidget* root, const Match& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const Match* match;
    GtkWidget* found = nullptr;
  } search{&match};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = find_widget(child, *s->match);
      },
      &search);
  return search.found;
}

// The chooser's file list.
GtkTreeView* file_list(GtkWidget* dialog) {
  GtkWidget* view = find_widget(dialog, [](GtkWidget* widget) {
    const char* name = GTK_IS_TREE_VIEW(widget) ? gtk_buildable_get_name(GTK_BUILDABLE(widget)) : nullptr;
    return name != nullptr && std::string_view(name) == "browse_files_tree_view";
  });
  return view == nullptr ? nullptr : GTK_TREE_VIEW(view);
}

// The files the list shows (one of the model's columns holds each row's
// GFile); null when there is no list or no such column.
json listed_files(GtkTreeView* view) {
  if (view == nullptr) return nullptr;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (model == nullptr) return json::array();
  int column = 0;
  while (column < gtk_tree_model_get_n_columns(model) && gtk_tree_model_get_column_type(model, column) != G_TYPE_FILE) {
    ++column;
  }
  if (column == gtk_tree_model_get_n_columns(model)) return nullptr;
  json files = json::array();
  GtkTreeIter row;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    GFile* file = nullptr;
    gtk_tree_model_get(model, &row, column, &file, -1);
    if (file == nullptr) continue;
    files.push_back(text_of(g_file_get_path(file)));
    g_object_unref(file);
  }
  return files;
}

// The chooser's file lists (its own and its location entry's completions)
// are models that load a folder in the background and emit
// "finished-loading" when done; a hook marks each model that did.
constexpr const char* kLoaded = "keltro-test-loaded";

gboolean mark_loaded(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count > 0) g_object_set_data(G_OBJECT(g_value_get_object(&values[0])), kLoaded, GINT_TO_POINTER(1));
  return TRUE;
}

// Installs the hook before the program's first dialog: the model type is
// private and exists once a chooser has loaded a folder, so a chooser that
// is never shown loads one first.
void watch_loading() {
  static bool installed = false;
  static GtkWidget* probe = nullptr;
  if (installed) return;
  GType model = g_type_from_name("GtkFileSystemModel");
  if (model == 0) {
    if (probe == nullptr) {
      probe = GTK_WIDGET(g_object_ref_sink(gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN)));
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(probe), "/");
    }
    return;
  }
  g_type_class_unref(g_type_class_ref(model));
  guint signal = g_signal_lookup("finished-loading", model);
  if (signal != 0) g_signal_add_emission_hook(signal, 0, mark_loaded, nullptr, nullptr);
  installed = true;
  if (probe != nullptr) {
    gtk_widget_destroy(probe);
    g_object_unref(probe);
    probe = nullptr;
  }
}

// What the location entry's completions would complete to: its folder part
// as typed, then each name in that folder. A model still of the folder
// typed before gives the texts of that folder, so a test can tell the
// entry caught up with what was typed.
json completion_texts(GtkTreeModel* model) {
  json texts = json::array();
  if (model == nullptr || gtk_tree_model_get_n_columns(model) < 2 ||
      gtk_tree_model_get_column_type(model, 1) != G_TYPE_STRING) {
    return texts;
  }
  GtkTreeIter row;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &row, 1, &text, -1);
    if (text != nullptr) texts.push_back(text_of(text));
  }
  return texts;
}

bool loaded(GtkTreeModel* model) { return model != nullptr && g_object_get_data(G_OBJECT(model), kLoaded) != nullptr; }

GtkEntry* location_entry(GtkWidget* dialog) {
  GtkWidget* entry = find_widget(dialog, [](GtkWidget* widget) {
    return GTK_IS_ENTRY(widget) && gtk_widget_get_mapped(widget) &&
           std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkFileChooserEntry";
  });
  return entry == nullptr ? nullptr : GTK_ENTRY(entry);
}

// Whether a popup of the dialog (the location entry's completions) is shown.
bool popup_shown(GtkWidget* dialog, GList* windows) {
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    GtkWidget* attached = gtk_window_get_attached_to(window);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        attached != nullptr && gtk_widget_get_toplevel(attached) == dialog) {
      return true;
    }
  }
  return false;
}

json shown_state(GtkWidget* dialog, GList* windows) {
  GdkWindow* window = gtk_widget_get_window(dialog);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  GtkTreeView* list = file_list(dialog);
  GtkEntry* entry = location_entry(dialog);
  GtkEntryCompletion* completion = entry == nullptr ? nullptr : gtk_entry_get_completion(entry);
  return {
      {"window", GDK_WINDOW_XID(window)},
      {"folder", text_of(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)))},
      {"files", listed_files(list)},
      {"selected", list == nullptr ? 0 : gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list))},
      {"list_loaded", list != nullptr && loaded(gtk_tree_view_get_model(list))},
      {"location", entry == nullptr ? json(nullptr) : json(gtk_entry_get_text(entry))},
      {"location_loaded", completion != nullptr && loaded(gtk_entry_completion_get_model(completion))},
      {"completions", completion == nullptr ? json::array() : completion_texts(gtk_entry_completion_get_model(completion))},
      {"busy", gdk_window_get_cursor(window) != nullptr},
      {"popup", popup_shown(dialog, windows)},
      {"focus", focus == nullptr ? "" : G_OBJECT_TYPE_NAME(focus)},
  };
}

gboolean look(gpointer data) {
  auto* last = static_cast<std::string*>(data);
  if (gdk_display_get_default() == nullptr) return G_SOURCE_CONTINUE;
  watch_loading();
  std::unique_ptr<GList, void (*)(GList*)> windows(gtk_window_list_toplevels(), g_list_free);
  for (GList* item = windows.get(); item != nullptr; item = item->next) {
    GtkWidget* dialog = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(dialog) || !gtk_widget_get_mapped(dialog)) continue;
    std::string line = shown_state(dialog, windows.get()).dump();
    if (line == *last) return G_SOURCE_CONTINUE;
    *last = line;
    std::printf("DIALOG %s\n", line.c_str());
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void report_file_dialogs() { g_timeout_add(kLookEveryMs, look, new std::string()); }

}  // namespace keltro::test
