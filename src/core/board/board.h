#pragma once
// The board: a row of lists ("columns"), left to right, and the cards of all
// lists. Every operation here works on a board (and a map of stored choices)
// that the caller holds exclusively; none does input or output, takes a lock
// or logs. An operation that names a missing list or card changes nothing and
// answers false (or nothing).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keltro::core {

// One list.
struct Column {
  std::string id;
  std::string name;
  std::optional<std::string> color;  // absent: no colour
  std::optional<bool> collapsed;     // absent: not collapsed

  bool operator==(const Column&) const = default;
};

// One cart: one audio file in one list.
struct Card {
  std::string id;
  std::string label;
  std::string column;  // the id of the list that holds the card
  std::string artist;
  std::string filePath;
  std::uint64_t durationMs = 0;  // 0 when unknown
  std::optional<bool> exists;    // whether the file was found at the last load
  double position = 0.0;         // sort key within the list
  std::optional<bool> autoNext;  // arm the next card once this one has ended

  bool operator==(const Card&) const = default;
};

struct Board {
  std::vector<Column> columns;  // left to right; a list's number is its 1-based place
  std::vector<Card> cards;      // storage order: the order read or added

  bool operator==(const Board&) const = default;
};

// List id -> id of the armed card of that list. As reported, it holds one
// entry for every list with at least one card and none for an empty list.
using Selection = std::map<std::string, std::string>;

// The explicit choices behind a Selection: the last card armed per list. An
// entry whose list or card has gone stays until it is overwritten.
using StoredChoices = std::map<std::string, std::string, std::less<>>;

// The step between neighbouring cards and the position of a list's first card.
inline constexpr double kPositionStep = 1000.0;
// The most lists the operations make.
inline constexpr std::size_t kMaxColumns = 16;

inline constexpr std::string_view DEFAULT_COLUMN_NAMES[] = {
    "Jingles", "Beds", "Liners", "Idents", "Sweepers & Bumpers", "Stingers", "Promos", "DJ Drops"};

// ---- ids and default lists

// A new random version-4 UUID.
std::string new_id();
// "Jingles" ... "DJ Drops" for lists 1 to 8, "List {n}" otherwise.
std::string default_column_name(std::size_t number);
Column default_column(std::size_t number);
std::vector<Column> default_columns(std::size_t first, std::size_t last);

// ---- queries

// The first list / card with that id, or null.
Column* find_column(Board& board, std::string_view id);
const Column* find_column(const Board& board, std::string_view id);
Card* find_card(Board& board, std::string_view id);
const Card* find_card(const Board& board, std::string_view id);

// Every list's cards in position order, in board order: entry i holds the
// cards whose list is the id of columns[i] (lists of one id hold the same
// cards), found in one pass over the board.
using ListCards = std::vector<std::vector<const Card*>>;
ListCards cards_of_lists(const Board& board);

// The cards whose list is that id, in storage order.
std::vector<const Card*> column_cards(const Board& board, std::string_view column_id);
// The list's cards in position order.
std::vector<const Card*> cards_in_column(const Board& board, std::string_view column_id);
// Stable sort by ascending position: equal positions keep storage order.
void sort_card_refs_by_position(std::vector<const Card*>& cards);
void sort_cards_by_position(std::vector<Card>& cards);

// The position for a card placed in the list before the card `before` (or at
// the end), computed without the card `exclude`.
double card_position_for(const Board& board, std::string_view column_id,
                         std::optional<std::string_view> before,
                         std::optional<std::string_view> exclude);

// The card at 1-based `row` of 1-based list `list_number` in position order.
const Card* card_at(const Board& board, std::uint64_t list_number, std::uint64_t row);

// ---- operations that change the board

// Places the card in its list before `before` (or at the end) and appends it
// to the storage order; false (card discarded) when its list does not exist.
bool add_card_to_column(Board& board, Card card, std::optional<std::string_view> before);
bool move_card(Board& board, std::string_view card_id, std::string_view column_id,
               std::optional<std::string_view> before);
bool remove_card(Board& board, std::string_view card_id);
bool set_card_text(Board& board, std::string_view card_id, std::string label, std::string artist);
bool set_card_auto_next(Board& board, std::string_view card_id, bool on);
// A blank name (empty or White_Space only) gives the list its default name.
bool rename_column(Board& board, std::string_view column_id, std::string name);
bool set_column_color(Board& board, std::string_view column_id, std::optional<std::string> color);
// Whether a text is a list colour: "#" and six hexadecimal digits (any case).
bool is_column_colour(std::string_view text);
bool set_column_collapsed(Board& board, std::string_view column_id, bool collapsed);
void reset_column_names(Board& board);
void reset_column_colors(Board& board);
// Clamps the count to 1..16; answers the number of cards moved from removed
// lists to the last kept one.
std::size_t set_column_count(Board& board, std::uint64_t count);
// Repairs a board read from a file; answers the number of cards dropped.
std::size_t repair_board(Board& board);

// ---- selection

void set_selection(StoredChoices& choices, std::string_view column_id, std::string_view card_id);
std::optional<std::string> armed_card_of_column(const StoredChoices& choices, const Board& board,
                                                std::string_view column_id);
void collect_selection(const StoredChoices& choices, const Board& board, Selection& selection);
// The same from the board's lists as cards_of_lists gives them.
void collect_selection(const StoredChoices& choices, const Board& board, const ListCards& lists,
                       Selection& selection);
Selection selection_for_board(const StoredChoices& choices, const Board& board);
// Arms the card unless another card of its list is on air.
bool arm_card(StoredChoices& choices, const Board& board, std::string_view column_id,
              std::string_view card_id, const std::function<bool(std::string_view)>& is_on_air);
// After an auto-next card has ended: arms the card that follows it in its
// list and answers its id.
std::optional<std::string> next_auto_card(StoredChoices& choices, const Board& board,
                                          std::string_view card_id);

}  // namespace keltro::core
