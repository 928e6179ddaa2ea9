/*
 * Parses a library text and, by mode, checks it, appends it to the board or replaces the board
 * with it, answering a JSON result object. A text from the import folder is loaded by name and
 * then takes the same path as a pasted one. Append and check validate here, while an overwrite
 * leaves validation and storing to replace_library; problems are worded by the same summary either
 * way. An append is committed first and reported to the board sink afterwards. Export goes the
 * other way, from board to text.
 */
#include "playout/library_import.h"

#include <array>
#include <functional>
#include <utility>

#include "core/board/board_store.h"
#include "core/board/library_append.h"
#include "core/board/import_folder.h"
#include "core/board/library_check.h"
#include "core/settings/library_settings.h"
#include "core/board/library_text.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "playout/library_replace.h"

namespace keltro::playout {
namespace {

using core::fail;
using core::Result;
using nlohmann::json;


// Both text conversions read this table, so a mode missing from it could be neither parsed nor
// named.
constexpr std::array<std::pair<ImportMode, std::string_view>, 3> kModes = {{
    {ImportMode::check, "check"},
    {ImportMode::append, "append"},
    {ImportMode::overwrite, "overwrite"},
}};

Result<core::CheckedLibrary> checked_library(const json& library) {
  auto checked = core::validate_library(library);
  if (!checked) return fail(core::summarize_problems(checked.error()));
  return std::move(*checked);
}

// The key stays in the result with a null value when there is no backup.
json backup_value(const std::optional<std::string>& backup) { return backup ? json(*backup) : json(nullptr); }

// Replaces the board by a library for an Overwrite, with the playout's part.
using ReplaceStep = std::function<std::expected<ReplaceSummary, ReplaceError>(const json& library)>;

Result<json> overwrite_library_import(const ReplaceStep& replace, const json& library) {
  auto replaced = replace(library);
  if (!replaced) {
    if (const auto* invalid = std::get_if<ReplaceInvalid>(&replaced.error())) {
      return fail(core::summarize_problems(invalid->problems));
    }
    // An error that is not ReplaceInvalid must be a ReplaceStore here, as std::get throws on
    // another alternative.
    return fail("the library could not be stored: {}", std::get<ReplaceStore>(replaced.error()).text);
  }
  json result = replace_summary_json(*replaced);
  result["mode"] = import_mode_text(ImportMode::overwrite);
  return result;
}

Result<json> import_text(core::BoardSession& session, const core::BoardEventSink& board_sink,
                         const ReplaceStep& replace, std::string_view text, ImportMode mode) {
  auto library = core::parse_library_text(text);
  if (!library) return fail(std::move(library.error()));
  switch (mode) {
    case ImportMode::check:
      return check_library_import(session, *library);
    case ImportMode::append:
      return append_library_import(session, board_sink, *library);
    case ImportMode::overwrite:
      return overwrite_library_import(replace, *library);
  }
  return fail("unknown import mode");
}

// The settings are loaded on each call, so the import folder stored at that moment is used.
Result<std::string> import_folder_text(std::string_view name) {
  return core::import_folder_file(core::load_library_settings(), name);
}

constexpr std::string_view kImportLabel = "an import";

}  // namespace

std::optional<ImportMode> import_mode_from_text(std::string_view text) {
  for (const auto& [mode, name] : kModes) {
    if (name == text) return mode;
  }
  return std::nullopt;
}

// The views point at string literals and stay valid; a value not in the table gives an empty one.
std::string_view import_mode_text(ImportMode mode) {
  for (const auto& [known, name] : kModes) {
    if (known == mode) return name;
  }
  return {};
}

Result<json> import_library(core::BoardSession& session, PlayoutState& playout, const core::BoardEventSink& board_sink,
                            const PlayoutEventSink& playout_sink, std::string_view text, ImportMode mode) {
  // Capturing by reference holds because import_text calls the step before it returns and does not
  // keep it.
  ReplaceStep replace = [&](const json& library) {
    return replace_library(session, playout, board_sink, playout_sink, library, kImportLabel);
  };
  return import_text(session, board_sink, replace, text, mode);
}

Result<json> import_library_file(core::BoardSession& session, PlayoutState& playout,
                                 const core::BoardEventSink& board_sink, const PlayoutEventSink& playout_sink,
                                 std::string_view name, ImportMode mode) {
  auto text = import_folder_text(name);
  if (!text) return fail(std::move(text.error()));
  return import_library(session, playout, board_sink, playout_sink, *text, mode);
}

Result<json> append_library_import(core::BoardSession& session, const core::BoardEventSink& board_sink,
                                   const json& library) {
  auto checked = checked_library(library);
  if (!checked) return fail(std::move(checked.error()));
  // Refused before any audio file is read; the board store refuses again
  // under its locks.
  if (session.library_unreadable()) return fail(std::string(core::kLibraryUnreadableText));

  // A card left out here does not fail the import; it is counted in the log line and listed under
  // "skipped".
  auto resolved = resolve_library_cards(*checked);
  core::AppendSummary summary;
  auto commit = core::append_board_locked(session, resolved, store_library_with_backup, summary);
  if (!commit) return fail(std::move(commit.error()));

  std::optional<std::string> backup;
  // An empty commit is a success that left the board unchanged: no events go out and backup stays
  // null, but the log line and the result are still produced.
  if (*commit) {
    backup = (*commit)->backup;
    // The board goes out before the selection, so the selection reaches a receiver that has
    // already been sent the new board.
    core::send_board_event(board_sink, core::board_event::Board{(*commit)->snapshot});
    core::send_board_event(board_sink, core::board_event::Selection{std::move((*commit)->selection)});
  }

  core::logger(core::log_target::playout_library)
      .info("library appended through an import: {} carts, {} lists merged by name, {} new, {} left out{}",
            summary.added, summary.mergedColumns, summary.newColumns, resolved.skipped.size(),
            backup ? ", backup " + *backup : std::string());

  // nlohmann makes an object of this brace list because each element is a pair starting with a
  // string; one element of another shape would turn the whole into an array.
  return json{
      {"mode", import_mode_text(ImportMode::append)},
      {"columns", summary.columns},
      {"added", summary.added},
      {"mergedColumns", summary.mergedColumns},
      {"newColumns", summary.newColumns},
      {"filledFromFile", resolved.filledFromFile},
      {"skipped", skipped_cards_json(resolved.skipped)},
      // An append leaves every card of the board as it was: nothing goes off air.
      {"stopped", json::array()},
      {"backup", backup_value(backup)},
  };
}

Result<json> check_library_import(core::BoardSession& session, const json& library) {
  auto checked = checked_library(library);
  if (!checked) return fail(std::move(checked.error()));
  // The pair holds the count of lists merged by name first and of new ones second.
  auto merges = core::read_board_for_check(session, *checked);
  if (!merges) return fail(std::move(merges.error()));
  // An unreadable library is reported as "appendAllowed" false rather than refused here, unlike in
  // append and export.
  return json{
      {"mode", import_mode_text(ImportMode::check)},
      {"columns", checked->columns.size()},
      {"cards", checked->cards.size()},
      {"mergedColumns", merges->first},
      {"newColumns", merges->second},
      {"appendAllowed", !session.library_unreadable()},
  };
}

// The time given affects the file name alone; the text comes from the session.
Result<LibraryExport> export_library(core::BoardSession& session, std::chrono::system_clock::time_point now) {
  if (session.library_unreadable()) return fail(std::string(core::kLibraryUnreadableText));
  auto text = core::export_board_locked(session);
  if (!text) return fail(std::move(text.error()));
  return LibraryExport{core::export_file_name(now), std::move(*text)};
}

}  // namespace keltro::playout
