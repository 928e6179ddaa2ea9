#pragma once
// The front-end's library commands: a library text (pasted, or a file of the
// import folder chosen by name) is checked, appended to the board or put in
// its place; the board is exported as library text with a file name.

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/platform/result.h"
#include "playout/library_replace.h"

namespace keltro::playout {

// How a library is imported: Check reports what the file holds and what an
// append would do; Append merges it into the board; Overwrite replaces the
// board.
enum class ImportMode { check, append, overwrite };

// "check", "append", "overwrite"; none for any other text.
std::optional<ImportMode> import_mode_from_text(std::string_view text);
std::string_view import_mode_text(ImportMode mode);

class PlayoutState;

// Imports a library text in the given mode; answers the mode's result object:
//   check     {mode, columns, cards, mergedColumns, newColumns, appendAllowed}
//   append    {mode, columns, added, mergedColumns, newColumns, filledFromFile,
//              skipped, stopped, backup}
//   overwrite the replace result with "mode": "overwrite"
// Audio files are read outside every lock; events are sent after the board
// store has released its locks. An Overwrite takes the carts whose card
// changed off air (each reported stopped through `playout_sink`) and frees the
// pre-loads no card uses any more.
core::Result<nlohmann::json> import_library(core::BoardSession& session, PlayoutState& playout,
                                            const core::BoardEventSink& board_sink,
                                            const PlayoutEventSink& playout_sink, std::string_view text,
                                            ImportMode mode);

// As import_library, with the text of a library file of the stored import
// folder chosen by name.
core::Result<nlohmann::json> import_library_file(core::BoardSession& session, PlayoutState& playout,
                                                 const core::BoardEventSink& board_sink,
                                                 const PlayoutEventSink& playout_sink, std::string_view name,
                                                 ImportMode mode);

// The Append mode on a parsed library: validated, refused while library.json
// is unreadable, cards prepared outside every lock, then appended and stored
// with a backup by the board store; Board and Selection are reported when the
// board changed. The result line is logged also when nothing was added.
core::Result<nlohmann::json> append_library_import(core::BoardSession& session,
                                                   const core::BoardEventSink& board_sink,
                                                   const nlohmann::json& library);

// What a library would bring: its counts and the lists an append would merge
// by name or add. Opens no audio file, writes and sends nothing.
core::Result<nlohmann::json> check_library_import(core::BoardSession& session, const nlohmann::json& library);

struct LibraryExport {
  std::string name;  // "keltro-library-YYYY-MM-DD.json", the UTC date of the export
  std::string text;  // the board as library.json holds it
  bool operator==(const LibraryExport&) const = default;
};

// Refused while library.json is unreadable.
core::Result<LibraryExport> export_library(
    core::BoardSession& session, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace keltro::playout
