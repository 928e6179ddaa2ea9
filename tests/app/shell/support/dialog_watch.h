#pragma once
// Runs inside the test shell: tells the window tests what a file dialog shows,
// so that they send their keys once the dialog is ready for them instead of
// after a guessed pause.
//
// Every time the shown state of a mapped file dialog changes, one line
//   DIALOG {"window": X id, "folder": "...", "files": [...], "selected": 0,
//           "list_loaded": true, "location": "...", "location_loaded": true,
//           "completions": [...],
//           "busy": false, "popup": false, "focus": "GtkTreeView"}
// goes to standard output: the folder the chooser is in (empty in its recent
// files), the paths listed in its file list, how many of its rows are
// selected and whether the list's folder has finished loading; the text of
// its location entry (null while the entry is not shown) and whether the
// folder that text names has finished loading for the entry, and what its
// completions would complete to (the typed folder, then each name in it:
// while these are still of the folder typed before, the entry has not
// caught up with the text); whether the
// chooser shows its busy cursor (a file or folder being looked up), whether
// the entry's completions pop up, and the type of the widget holding the
// keyboard focus.

namespace keltro::test {

// Starts the watch; call before the program's main loop runs.
void report_file_dialogs();

}  // namespace keltro::test
