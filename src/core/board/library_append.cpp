/*
 * Merges a resolved library into a copy of a board, predicts that merge's list counts, serialises
 * a board and derives two kinds of name. append_library and count_list_merges both walk the
 * library's lists in file order and match each by name_key against the lists gathered so far, so
 * their matching has to change together. Neither alters its arguments. append_library reads a
 * library card's column as the id of a library list and rewrites it to the id of the receiving
 * list.
 */
#include "core/board/library_append.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/board/board_text.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

// The form in which list names are compared; the stored names never change.
std::string name_key(std::string_view name) { return to_lower_full(trim_white_space(name)); }

// A fresh random id that `taken` does not answer true for.
template <class Taken>
std::string fresh_id(Taken taken) {
  std::string id = new_id();
  while (taken(id)) id = new_id();
  return id;
}

}  // namespace

Result<AppendOutcome> append_library(const Board& board, const ResolvedLibrary& library) {
  AppendOutcome outcome;
  Board& result = outcome.board;
  result = board;

  // Holds the ids of the board's cards and of each card added so far, so two library cards that
  // share an id also end up with different ones.
  std::unordered_set<std::string> card_ids;
  card_ids.reserve(result.cards.size() + library.cards.size());
  for (const Card& card : result.cards) card_ids.insert(card.id);

  // The keys view strings inside library.cards and the values point at its elements, so the
  // library must stay unchanged while this map is in use.
  std::unordered_map<std::string_view, std::vector<const Card*>> groups;
  for (const Card& card : library.cards) groups[card.column].push_back(&card);

  std::vector<std::string> keys;  // name keys of the result's lists, in board order
  keys.reserve(result.columns.size() + library.columns.size());
  for (const Column& column : result.columns) keys.push_back(name_key(column.name));

  result.cards.reserve(result.cards.size() + library.cards.size());
  auto add_card = [&](const Card& incoming, const std::string& column_id, double position) {
    Card card = incoming;
    card.column = column_id;
    card.position = position;
    if (card_ids.contains(card.id)) card.id = fresh_id([&](const std::string& id) { return card_ids.contains(id); });
    card_ids.insert(card.id);
    result.cards.push_back(std::move(card));
    ++outcome.added;
  };

  for (const Column& incoming : library.columns) {
    std::vector<const Card*> group;
    if (auto found = groups.find(incoming.id); found != groups.end()) group = found->second;
    sort_card_refs_by_position(group);

    const std::string key = name_key(incoming.name);
    // keys[i] belongs to result.columns[i], and the push in the other branch keeps the two in
    // step. If "Jingles" finds no match and " jingles" follows it, the second merges into the list
    // the first one created.
    auto match = std::find(keys.begin(), keys.end(), key);
    if (match != keys.end()) {
      const std::string target = result.columns[static_cast<std::size_t>(match - keys.begin())].id;
      // Only the order of the incoming cards survives a merge, not their positions. Starting from
      // 0.0, a list without cards receives them at one kPositionStep, then two, and so on.
      double highest = 0.0;
      for (const Card& card : result.cards) {
        if (card.column == target && card.position > highest) highest = card.position;
      }
      for (const Card* card : group) {
        highest += kPositionStep;
        add_card(*card, target, highest);
      }
      ++outcome.mergedColumns;
    } else {
      Column column = incoming;
      auto list_taken = [&](const std::string& id) {
        return std::any_of(result.columns.begin(), result.columns.end(),
                           [&](const Column& c) { return c.id == id; });
      };
      // The id may change here, so the cards below are tied to column.id, not to incoming.id.
      if (list_taken(column.id)) column.id = fresh_id(list_taken);
      result.columns.push_back(column);
      keys.push_back(key);
      for (const Card* card : group) add_card(*card, column.id, card->position);
      ++outcome.newColumns;
    }
  }

  // The totals are known only after matching. With a limit of 16, a board of 10 lists takes a file
  // of 8 if two match (16), but not if only one does (17).
  if (result.columns.size() > kMaxColumns) {
    return fail("appending would make {} lists; a board holds at most {}", result.columns.size(), kMaxColumns);
  }
  if (result.cards.size() > kMaxLibraryCards) {
    return fail("appending would make {} carts; a library may hold at most {}", result.cards.size(),
                kMaxLibraryCards);
  }
  return outcome;
}

// New names join the keys as they do in append_library. For a board with "News" and a file with
// "news ", "Jingles" and "JINGLES", the answer is 2 merged and 1 added.
std::pair<std::size_t, std::size_t> count_list_merges(const Board& board, const CheckedLibrary& library) {
  std::vector<std::string> keys;
  for (const Column& column : board.columns) keys.push_back(name_key(column.name));
  std::size_t merged = 0;
  std::size_t added = 0;
  for (const CheckedColumn& column : library.columns) {
    std::string key = name_key(column.name);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      ++merged;
    } else {
      ++added;
      keys.push_back(std::move(key));
    }
  }
  return {merged, added};
}

Result<std::string> export_library_json(const Board& board) { return board_to_pretty_json(board); }

std::string export_file_name(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Clamping comes before the date is taken, so 1969-12-31 23:59 yields 1970-01-01.
  if (at < system_clock::time_point{}) at = system_clock::time_point{};
  const year_month_day date{floor<days>(at)};
  return fmt::format("keltro-library-{:04}-{:02}-{:02}.json", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string file_stem_label(std::string_view path) {
  auto separator = path.find_last_of("/\\");
  std::string_view piece = separator == std::string_view::npos ? path : path.substr(separator + 1);
  auto dot = piece.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension; cutting there would leave
  // an empty label.
  if (dot != std::string_view::npos && dot != 0) piece = piece.substr(0, dot);
  return std::string(piece);
}

}  // namespace keltro::core
