#pragma once
// The pure board computations behind an Append import and the library export,
// and two naming rules: the export file name and a card label taken from a
// file path. Nothing here locks, stores or reports.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board/board.h"
#include "core/board/library_check.h"
#include "core/platform/result.h"

namespace keltro::core {

// A card of a library file left out of the board, with the reason.
struct SkippedCard {
  std::size_t index = 0;          // place in the file's "cards" array
  std::optional<std::string> id;  // the id the file gave
  std::string column;
  std::string filePath;
  std::string reason;

  bool operator==(const SkippedCard&) const = default;
};

// A checked library whose cards have been prepared for the board.
struct ResolvedLibrary {
  std::vector<Column> columns;  // file order
  std::vector<Card> cards;      // the placed cards, file order
  std::vector<SkippedCard> skipped;
  std::size_t filledFromFile = 0;  // cards whose label or length came from the audio file
};

struct AppendOutcome {
  Board board;
  std::size_t mergedColumns = 0;  // lists of the file merged into a board list
  std::size_t newColumns = 0;     // lists of the file added to the board
  std::size_t added = 0;          // cards added
};

// Merges the library into a copy of the board: lists are matched by their
// trimmed, fully lower-cased names; matched lists receive the new cards after
// their own, others are added at the end; ids are made unique. Fails (and the
// copy is dropped) when the result would exceed 16 lists or 9999 cards.
Result<AppendOutcome> append_library(const Board& board, const ResolvedLibrary& library);

// How many lists of the file an append would merge and how many it would add.
std::pair<std::size_t, std::size_t> count_list_merges(const Board& board, const CheckedLibrary& library);

// The board as library text, exactly as library.json holds it.
Result<std::string> export_library_json(const Board& board);

// "keltro-library-YYYY-MM-DD.json" with the UTC date of the time (1970-01-01
// for a time before 1970).
std::string export_file_name(std::chrono::system_clock::time_point at);

// The file name of the path without its last extension: "b.c" for
// "C:\Audio\b.c.mp3", ".hidden" for "/x/.hidden", "" for a path ending in a
// separator.
std::string file_stem_label(std::string_view path);

}  // namespace keltro::core
