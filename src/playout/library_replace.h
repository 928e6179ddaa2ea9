#pragma once
// Replacing the whole library by a library that arrives as a JSON value (an
// Overwrite import, a Control API library set): validate, prepare every card
// outside all locks, let the board store back up, write and swap, take the
// changed carts off air, report, free unused pre-loads.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board/board.h"
#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/board/library_append.h"
#include "core/board/library_check.h"
#include "core/platform/result.h"
#include "playout/playout_event.h"

namespace keltro::playout {

// The library has problems: all of them, in the order found.
struct ReplaceInvalid {
  core::LibraryProblems problems;
};
// The board store refused or failed (a poisoned lock, a board without lists,
// the backup or the write of library.json).
struct ReplaceStore {
  std::string text;
};
using ReplaceError = std::variant<ReplaceInvalid, ReplaceStore>;

// What a replacement did.
struct ReplaceSummary {
  std::size_t columns = 0;                 // lists on the board now
  std::size_t cards = 0;                   // cards on the board now
  std::size_t filledFromFile = 0;          // cards whose title or length was read from their file
  std::vector<core::SkippedCard> skipped;  // cards left out, with their reasons
  std::vector<std::string> stopped;        // carts taken off air: their card changed or went away
  std::optional<std::string> backup;       // full path of the previous library.json's backup
};

// The summary as the import and the Control API answer it:
//   {backup (or null), cards, columns, filledFromFile, skipped, stopped}
nlohmann::json replace_summary_json(const ReplaceSummary& summary);

// What a replacement needs of the playout: take carts off air (each stopped
// cart reported as stopped through the playout's sink; answers the ids that
// an engine held) and free the pre-loaded heads of files.
struct ReplacePlayoutSteps {
  std::function<std::vector<std::string>(const std::vector<std::string>& ids)> stop_carts;
  std::function<core::Status(const std::vector<std::string>& paths)> drop_preloaded_tracks;
};

// Replaces the board by the library. `label` names who asked ("an import",
// "the Control API") in the log line. The events go out after the store's
// locks are released: board, selection, then library-repaired when
// library.json had been unreadable.
[[nodiscard]]
std::expected<ReplaceSummary, ReplaceError> replace_library_with(core::BoardSession& session,
                                                                 const ReplacePlayoutSteps& playout,
                                                                 const core::BoardEventSink& board_sink,
                                                                 const nlohmann::json& library,
                                                                 std::string_view label);

class PlayoutState;

// replace_library_with the playout's own steps: PlayoutState::stop_carts
// (reporting through `playout_sink`) and PlayoutState::drop_preloaded_tracks.
[[nodiscard]]
std::expected<ReplaceSummary, ReplaceError> replace_library(core::BoardSession& session, PlayoutState& playout,
                                                            const core::BoardEventSink& board_sink,
                                                            const PlayoutEventSink& playout_sink,
                                                            const nlohmann::json& library, std::string_view label);

// Prepares the cards of a checked library for the board, with no lock held:
// a card whose file cannot be opened as a regular file, or whose audio file
// must be read (no label or no length given) and cannot be, is skipped with
// its reason; the others are placed with exists true and unique ids. Every
// list of the library becomes a board list.
core::ResolvedLibrary resolve_library_cards(const core::CheckedLibrary& library);

// The persist step of a replacement or append, run by the board store under
// its library write lock: backs up library.json, then writes the new board
// into it.
// Answers the backup's full path, or none when there was no library.json.
core::Result<std::optional<std::string>> store_library_with_backup(const core::Board& board);

// The same with the board already turned into library text, so that a caller
// that knows the new board before it takes the locks keeps the conversion out
// of them.
core::Result<std::optional<std::string>> store_library_text_with_backup(std::string_view text);

// The result's "skipped" array: {index, id (or null), column, filePath, reason}.
nlohmann::json skipped_cards_json(const std::vector<core::SkippedCard>& skipped);

}  // namespace keltro::playout
