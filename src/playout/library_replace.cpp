/*
 * Turns a library given as JSON into the live board: the JSON is validated, its cards are checked
 * against their audio files, the new library text is built, and the board store then runs the
 * persist step and swaps the board. A failure in any of these stages returns before a cart is
 * stopped or an event is sent. What follows the commit works from what the commit reports: off-air
 * ids, snapshot, selection and freed paths. A card that cannot be used does not fail the
 * replacement; it is set aside with its reason and ends in the summary.
 */
#include "playout/library_replace.h"

#include <unordered_set>

#include "audio/decode/probe.h"
#include "core/board/board_json.h"
#include "core/board/board_store.h"
#include "core/settings/data_dir.h"
#include "core/settings/file_io.h"
#include "core/settings/json_file.h"
#include "core/board/library_backup.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"
#include "playout/playout_state.h"

namespace keltro::playout {
namespace {

using core::CheckedCard;
using core::SkippedCard;

// Why the card's file cannot be used, or nothing. The file is opened without
// blocking and only a regular file is accepted, so a FIFO or a device named
// by a library never holds up the import.
std::optional<std::string> unusable_file(const std::string& path) {
  auto file = core::open_regular_file(path);
  if (file) return std::nullopt;
  if (file.error().not_regular()) return std::string("not a file");
  return "cannot open the file: " + file.error().description;
}

// The text trimmed, or nothing when that leaves it empty.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

core::ResolvedLibrary resolve_library_cards(const core::CheckedLibrary& library) {
  core::ResolvedLibrary resolved;
  resolved.columns.reserve(library.columns.size());
  for (const auto& column : library.columns) {
    // Only a collapsed list carries the flag. An open one gets no value rather than false.
    resolved.columns.push_back(core::Column{column.id, column.name, column.color,
                                            column.collapsed ? std::optional<bool>(true) : std::nullopt});
  }

  // The library's own ids are gathered before any card is resolved, so an id made for an early
  // card cannot collide with one that a later card brings. Ids of cards that end up skipped are
  // reserved too.
  std::unordered_set<std::string> ids;
  ids.reserve(library.cards.size());
  for (const CheckedCard& card : library.cards) {
    if (card.id) ids.insert(*card.id);
  }

  resolved.cards.reserve(library.cards.size());
  for (const CheckedCard& checked : library.cards) {
    // Only records the card; it does not end the round, so each use must be followed by continue.
    auto skip = [&](std::string reason) {
      resolved.skipped.push_back(
          SkippedCard{checked.index, checked.id, checked.column, checked.file_path, std::move(reason)});
    };
    if (auto reason = unusable_file(checked.file_path)) {
      skip(std::move(*reason));
      continue;
    }

    core::Card card;
    // The audio is probed only when the label or the length is missing. With both given, a missing
    // artist stays empty instead of being looked up, and the card is not counted in
    // filledFromFile. A card with a label but no length is probed, keeps its label, takes the
    // probed length and adds one to the count.
    if (checked.label && checked.duration_ms) {
      card.label = *checked.label;
      card.durationMs = *checked.duration_ms;
      card.artist = checked.artist.value_or("");
    } else {
      auto probe = audio::probe_file(checked.file_path);
      if (!probe) {
        skip("not a readable audio file: " + probe.error());
        continue;
      }
      // The label comes from the library, else from the file's title, else from the file name. A
      // title of blanks trims to nothing and so falls through to the file name.
      if (checked.label) {
        card.label = *checked.label;
      } else if (auto title = trimmed_text(probe->title)) {
        card.label = std::move(*title);
      } else {
        card.label = core::file_stem_label(checked.file_path);
      }
      // An artist that is present wins even when it is empty; the file's artist is used only when
      // the field is absent.
      if (checked.artist) {
        card.artist = *checked.artist;
      } else {
        card.artist = trimmed_text(probe->artist).value_or("");
      }
      card.durationMs = checked.duration_ms.value_or(probe->duration_ms);
      ++resolved.filledFromFile;
    }

    if (checked.id) {
      card.id = *checked.id;
    } else {
      // A made id is recorded as well, so that two cards without ids cannot end up sharing one.
      card.id = core::new_id();
      while (ids.contains(card.id)) card.id = core::new_id();
      ids.insert(card.id);
    }
    card.column = checked.column;
    card.filePath = checked.file_path;
    card.exists = true;
    card.position = checked.position;
    if (checked.auto_next) card.autoNext = true;
    resolved.cards.push_back(std::move(card));
  }
  return resolved;
}

core::Result<std::optional<std::string>> store_library_with_backup(const core::Board& board) {
  // The conversion comes first, so a board that cannot be turned into text fails before a backup
  // is made.
  auto text = core::export_library_json(board);
  if (!text) return core::fail(std::move(text.error()));
  return store_library_text_with_backup(*text);
}

core::Result<std::optional<std::string>> store_library_text_with_backup(std::string_view text) {
  // A failed backup ends the step here, which leaves library.json as it was. The write must stay
  // behind this check, or the previous library could be overwritten with no copy of it.
  auto backup = core::backup_library();
  if (!backup) return core::fail(std::move(backup.error()));
  const auto library = core::library_file_path();
  if (auto written = core::write_atomic(library, text); !written) return core::fail(std::move(written.error()));
  core::logger(core::log_target::config).info("saved {}", library.string());
  // Two layers are unwrapped: the result says that the backup step worked, and the optional inside
  // it is empty when there was nothing to back up. The inner value is relative to the backup
  // folder, hence the join.
  if (!*backup) return std::optional<std::string>();
  return std::optional<std::string>((core::backup_folder_path() / **backup).string());
}

nlohmann::json skipped_cards_json(const std::vector<SkippedCard>& skipped) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& card : skipped) {
    out.push_back({{"index", card.index},
                   {"id", card.id ? nlohmann::json(*card.id) : nlohmann::json(nullptr)},
                   {"column", card.column},
                   {"filePath", card.filePath},
                   {"reason", card.reason}});
  }
  return out;
}

nlohmann::json replace_summary_json(const ReplaceSummary& summary) {
  return nlohmann::json{{"columns", summary.columns},
                        {"cards", summary.cards},
                        {"filledFromFile", summary.filledFromFile},
                        {"skipped", skipped_cards_json(summary.skipped)},
                        {"stopped", summary.stopped},
                        {"backup", summary.backup ? nlohmann::json(*summary.backup) : nlohmann::json(nullptr)}};
}

std::expected<ReplaceSummary, ReplaceError> replace_library_with(core::BoardSession& session,
                                                                 const ReplacePlayoutSteps& playout,
                                                                 const core::BoardEventSink& board_sink,
                                                                 const nlohmann::json& library,
                                                                 std::string_view label) {
  auto checked = core::validate_library(library);
  if (!checked) return std::unexpected(ReplaceInvalid{std::move(checked.error())});

  // Audio files are opened here, before any lock is taken.
  core::ResolvedLibrary resolved = resolve_library_cards(*checked);
  // Counted now because the next line moves the cards out. The skipped list and filledFromFile
  // stay in resolved and are read at the end.
  const std::size_t placed = resolved.cards.size();
  core::Board board{std::move(resolved.columns), std::move(resolved.cards)};
  // The new board's text is made before the store takes its locks: under the
  // library write lock only the backup and the write run, and the swap then
  // takes the board lock for its work in memory alone.
  auto text = core::export_library_json(board);
  if (!text) return std::unexpected(ReplaceStore{std::move(text.error())});

  // The callback ignores the board it is handed and writes the text exported above. A change made
  // to the board between that export and this call would therefore be missing from library.json.
  auto commit = core::replace_board_locked(session, std::move(board), [&](const core::Board&) {
    return store_library_text_with_backup(*text);
  });
  if (!commit) return std::unexpected(ReplaceStore{std::move(commit.error())});

  // The new board is stored and in place from here on, so no later step returns an error. The
  // answer can be shorter than off_air_ids, as it names only carts that an engine held.
  std::vector<std::string> stopped = playout.stop_carts(commit->off_air_ids);

  const std::size_t columns = commit->board().columns.size();
  core::send_board_event(board_sink, core::board_event::Board{commit->snapshot});
  core::send_board_event(board_sink, core::board_event::Selection{std::move(commit->selection)});
  if (commit->repaired) core::send_board_event(board_sink, core::board_event::LibraryRepaired{});

  auto& log = core::logger(core::log_target::playout_library);
  if (!commit->freed_paths.empty()) {
    // A failure is only logged: an error answer would tell the caller that the replacement had not
    // happened.
    if (auto dropped = playout.drop_preloaded_tracks(commit->freed_paths); !dropped) {
      log.warn("library: could not free the replaced carts' preloads: {}", dropped.error());
    }
  }

  log.info("library replaced through {}: {} lists, {} carts, {} read from file, {} left out, {} taken off air{}", label,
           columns, placed, resolved.filledFromFile, resolved.skipped.size(), stopped.size(),
           commit->backup ? fmt::format(", backup {}", *commit->backup) : std::string());

  // Must stay after the log line, which still reads the skipped list, the stopped ids and the
  // backup path that are moved out here.
  return ReplaceSummary{.columns = columns,
                        .cards = placed,
                        .filledFromFile = resolved.filledFromFile,
                        .skipped = std::move(resolved.skipped),
                        .stopped = std::move(stopped),
                        .backup = std::move(commit->backup)};
}

std::expected<ReplaceSummary, ReplaceError> replace_library(core::BoardSession& session, PlayoutState& playout,
                                                            const core::BoardEventSink& board_sink,
                                                            const PlayoutEventSink& playout_sink,
                                                            const nlohmann::json& library, std::string_view label) {
  // Both steps hold the playout and its sink by reference, which is enough because they are used
  // only during the call below.
  ReplacePlayoutSteps steps{
      [&](const std::vector<std::string>& ids) { return playout.stop_carts(ids, playout_sink); },
      [&](const std::vector<std::string>& paths) { return playout.drop_preloaded_tracks(paths); }};
  return replace_library_with(session, steps, board_sink, library, label);
}

}  // namespace keltro::playout
