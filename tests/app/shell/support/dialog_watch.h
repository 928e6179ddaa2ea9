#pragma once
// Runs inside the test shell: tells the window tests what a file dialog shows,
// so that they send their keys once the dialog is ready for them instead of
// after a guessed pause.
//
// Every time the shown state of a mapped file dialog changes, one line
//   DIALOG {"window": X id, "folder": "...", "files": [...], "selected": 0,
//           "location": "...", "busy": false, "focus": "GtkTreeView"}
// goes to standard output: the folder the chooser is in (empty in its recent
// files), the paths listed in its file list and how many of its rows are
// selected, the text of its location entry
// (null while the entry is not shown), whether the chooser shows its busy
// cursor (a folder still loading), and the type of the widget holding the
// keyboard focus.

namespace keltro::test {

// Starts the watch; call before the program's main loop runs.
void report_file_dialogs();

}  // namespace keltro::test
