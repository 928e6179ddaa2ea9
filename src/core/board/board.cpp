/*
 * Keeps a board as two flat vectors, lists and cards, in which a card belongs to a list through
 * the id in its column field and sits in it by a floating-point position. Queries gather pointers
 * into board.cards and sort those, so the stored card order is not what a list shows. Changes look
 * up their target first and return false with nothing altered when it is missing. The selection
 * code keeps chosen card ids outside the board and resolves them against the current cards on
 * reading, so a stale choice falls back to the list's first card.
 */
#include "core/board/board.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "core/platform/unicode.h"
#include "core/platform/uuid.h"

namespace keltro::core {

namespace {

// Whether two ids are the same, compared eight bytes at a time in place: a
// large board's scans make thousands of these comparisons, most between ids
// that differ in their first bytes, the rest between equal list ids.
[[gnu::always_inline]] inline bool same_id(std::string_view a, std::string_view b) {
  // Sizes below 8 cannot fill one word, and the tail read below would start before the string, so
  // they go to the plain comparison, as do ids over 64 bytes. A 36-byte id takes four words for
  // bytes 0 to 31, then a last word over bytes 28 to 35.
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size < 8 || size > 64) return a == b;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word_a = 0;
    std::uint64_t word_b = 0;
    // memcpy is used because the characters need not be aligned for a 64-bit read.
    std::memcpy(&word_a, a.data() + at, 8);
    std::memcpy(&word_b, b.data() + at, 8);
    if (word_a != word_b) return false;
  }
  if (at == size) return true;
  // The last eight bytes, overlapping the words before.
  std::uint64_t last_a = 0;
  std::uint64_t last_b = 0;
  std::memcpy(&last_a, a.data() + size - 8, 8);
  std::memcpy(&last_b, b.data() + size - 8, 8);
  return last_a == last_b;
}

// The first eight bytes of an id (fewer for a shorter one) as a number.
std::uint64_t id_head(std::string_view id) {
  // Starting from zero leaves the unused bytes of a short id defined, so equal ids give equal
  // heads. The value depends on the machine's byte order and is good only for equality tests.
  // Different ids may share a head, so a match still needs the whole id compared.
  std::uint64_t head = 0;
  std::memcpy(&head, id.data(), std::min<std::size_t>(id.size(), 8));
  return head;
}

// Being a template over the board type lets one body serve both overloads: a const board yields a
// const pointer. The pointer aims into the vector, so adding or removing lists can invalidate it.
// With repeated ids the first list wins.
template <class B>
auto* find_column_in(B& board, std::string_view id) {
  auto it = std::find_if(board.columns.begin(), board.columns.end(),
                         [&](const Column& column) { return column.id == id; });
  return it == board.columns.end() ? nullptr : &*it;
}

// Same contract as find_column_in, on the cards: first match, or null, and the pointer lasts only
// until board.cards changes size.
template <class B>
auto* find_card_in(B& board, std::string_view id) {
  auto it = std::find_if(board.cards.begin(), board.cards.end(),
                         [&](const Card& card) { return same_id(card.id, id); });
  return it == board.cards.end() ? nullptr : &*it;
}

bool by_position(const Card& a, const Card& b) { return a.position < b.position; }

}  // namespace

// ---- ids and default lists

std::string new_id() { return new_uuid_v4(); }

// Numbers count from 1. The lower bound is tested before the subtraction, since 0 - 1 would wrap
// in an unsigned type; 0 and numbers past the table get the generated name.
std::string default_column_name(std::size_t number) {
  if (number >= 1 && number <= std::size(DEFAULT_COLUMN_NAMES)) {
    return std::string(DEFAULT_COLUMN_NAMES[number - 1]);
  }
  return fmt::format("List {}", number);
}

// Colour and collapsed state start unset, and each call draws a fresh id, so two default lists
// with the same number are still different lists.
Column default_column(std::size_t number) {
  return Column{.id = new_id(), .name = default_column_name(number), .color = {}, .collapsed = {}};
}

// Both ends are included: 1 and 8 give eight lists. A first above last gives none.
std::vector<Column> default_columns(std::size_t first, std::size_t last) {
  std::vector<Column> columns;
  for (std::size_t n = first; n <= last; ++n) columns.push_back(default_column(n));
  return columns;
}

// ---- queries

Column* find_column(Board& board, std::string_view id) { return find_column_in(board, id); }
const Column* find_column(const Board& board, std::string_view id) {
  return find_column_in(board, id);
}
Card* find_card(Board& board, std::string_view id) { return find_card_in(board, id); }
const Card* find_card(const Board& board, std::string_view id) { return find_card_in(board, id); }

// Builds the ordered cards of every list in one pass over the cards, indexed like board.columns.
// Cards whose list id is unknown land nowhere. The pointers aim into board.cards and must not be
// kept across a change to that vector.
ListCards cards_of_lists(const Board& board) {
  const std::size_t count = board.columns.size();
  // The first list of each id; later lists of the same id share its cards.
  std::vector<std::size_t> first(count);
  for (std::size_t i = 0; i < count; ++i) {
    // For list ids A, B, A this ends as 0, 1, 0: a list points at itself unless an earlier one has
    // its id.
    first[i] = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (board.columns[j].id == board.columns[i].id) {
        first[i] = j;
        break;
      }
    }
  }
  ListCards lists(count);
  // An even share plus one, to limit regrowth: 100 cards in 8 lists reserve 13 places each. It is
  // only a hint, and the max avoids dividing by zero on a board without lists.
  for (auto& list : lists) list.reserve(board.cards.size() / std::max<std::size_t>(count, 1) + 1);
  // Each card's list found by the first bytes of the lists' ids, then its
  // whole id: cards of different lists may come in any order.
  std::vector<std::uint64_t> heads(count);
  for (std::size_t i = 0; i < count; ++i) heads[i] = id_head(board.columns[i].id);
  for (const Card& card : board.cards) {
    const std::uint64_t head = id_head(card.column);
    for (std::size_t i = 0; i < count; ++i) {
      // The cheap integer test comes first and rejects most mismatches. Requiring first[i] == i
      // files a card once, under the first list of its id.
      if (heads[i] == head && first[i] == i && same_id(board.columns[i].id, card.column)) {
        lists[i].push_back(&card);
        break;
      }
    }
  }
  // Going upwards matters: a repeated list copies from a lower index, which has already been
  // sorted by then.
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i] == i) sort_card_refs_by_position(lists[i]);
    else lists[i] = lists[first[i]];
  }
  return lists;
}

// The cards come in stored order, not by position; cards_in_column adds the sort.
std::vector<const Card*> column_cards(const Board& board, std::string_view column_id) {
  std::vector<const Card*> cards;
  for (const Card& card : board.cards) {
    if (same_id(card.column, column_id)) cards.push_back(&card);
  }
  return cards;
}

std::vector<const Card*> cards_in_column(const Board& board, std::string_view column_id) {
  auto cards = column_cards(board, column_id);
  sort_card_refs_by_position(cards);
  return cards;
}

// Cards of equal position keep the order in which they came, so repeated calls show ties the same
// way.
void sort_card_refs_by_position(std::vector<const Card*>& cards) {
  const auto before = [](const Card* a, const Card* b) { return by_position(*a, *b); };
  // Lists are mostly kept in order already: a stable sort would leave them so.
  if (std::is_sorted(cards.begin(), cards.end(), before)) return;
  std::stable_sort(cards.begin(), cards.end(), before);
}

void sort_cards_by_position(std::vector<Card>& cards) {
  std::stable_sort(cards.begin(), cards.end(), by_position);
}

// Finds the position that puts a card just ahead of `before`, or at the end of the list. It only
// computes; the caller stores the result. With neighbours at 10 and 20, going before the one at 20
// gives 15.
double card_position_for(const Board& board, std::string_view column_id,
                         std::optional<std::string_view> before,
                         std::optional<std::string_view> exclude) {
  auto cards = cards_in_column(board, column_id);
  if (exclude) {
    // A card being moved within its list must not count as its own neighbour. If `before` names
    // that same card, it is no longer found and the end of the list is used.
    std::erase_if(cards, [&](const Card* card) { return card->id == *exclude; });
  }
  if (before) {
    auto it = std::find_if(cards.begin(), cards.end(),
                           [&](const Card* card) { return card->id == *before; });
    if (it != cards.end()) {
      // There is no neighbour above to average with, so the card goes one step ahead, which may
      // make positions zero or negative.
      if (it == cards.begin()) return (*it)->position - kPositionStep;
      // Halved before adding: (a + b) would overflow for large finite positions.
      return (*it)->position * 0.5 + (*(it - 1))->position * 0.5;
    }
  }
  // An unknown `before` also ends here. An empty list starts at one step.
  return cards.empty() ? kPositionStep : cards.back()->position + kPositionStep;
}

// List and row both count from 1, and the row follows position order. Zero is refused before the
// subtraction, which would wrap.
const Card* card_at(const Board& board, std::uint64_t list_number, std::uint64_t row) {
  if (list_number == 0 || list_number > board.columns.size()) return nullptr;
  auto cards = cards_in_column(board, board.columns[list_number - 1].id);
  if (row == 0 || row > cards.size()) return nullptr;
  return cards[row - 1];
}

// ---- operations that change the board

bool add_card_to_column(Board& board, Card card, std::optional<std::string_view> before) {
  if (find_column(board, card.column) == nullptr) return false;
  card.position = card_position_for(board, card.column, before, std::nullopt);
  board.cards.push_back(std::move(card));
  return true;
}

// Only the list id and position change; the card keeps its place in board.cards, so pointers to
// cards stay valid.
bool move_card(Board& board, std::string_view card_id, std::string_view column_id,
               std::optional<std::string_view> before) {
  if (find_column(board, column_id) == nullptr) return false;
  Card* card = find_card(board, card_id);
  if (card == nullptr) return false;
  // Worked out while the card still has its old list, with the card excluded, so moves within a
  // list and between lists take the same path.
  const double position = card_position_for(board, column_id, before, card_id);
  card->column = std::string(column_id);
  card->position = position;
  return true;
}

bool remove_card(Board& board, std::string_view card_id) {
  auto it = std::find_if(board.cards.begin(), board.cards.end(),
                         [&](const Card& card) { return same_id(card.id, card_id); });
  if (it == board.cards.end()) return false;
  board.cards.erase(it);
  return true;
}

bool set_card_text(Board& board, std::string_view card_id, std::string label, std::string artist) {
  Card* card = find_card(board, card_id);
  if (card == nullptr) return false;
  card->label = std::move(label);
  card->artist = std::move(artist);
  return true;
}

// Off is stored as no value rather than false; next_auto_card treats both as off.
bool set_card_auto_next(Board& board, std::string_view card_id, bool on) {
  Card* card = find_card(board, card_id);
  if (card == nullptr) return false;
  card->autoNext = on ? std::optional<bool>(true) : std::nullopt;
  return true;
}

bool rename_column(Board& board, std::string_view column_id, std::string name) {
  Column* column = find_column(board, column_id);
  if (column == nullptr) return false;
  // The name is trimmed only for this test; a name with some text is stored with its outer spaces.
  if (trim_white_space(name).empty()) {
    // The pointer's distance from the start of the vector is the list's index: the third list has
    // index 2 and gets default name 3.
    column->name = default_column_name(static_cast<std::size_t>(column - board.columns.data()) + 1);
  } else {
    column->name = std::move(name);
  }
  return true;
}

bool set_column_color(Board& board, std::string_view column_id, std::optional<std::string> color) {
  Column* column = find_column(board, column_id);
  if (column == nullptr) return false;
  column->color = std::move(color);
  return true;
}

bool set_column_collapsed(Board& board, std::string_view column_id, bool collapsed) {
  Column* column = find_column(board, column_id);
  if (column == nullptr) return false;
  column->collapsed = collapsed ? std::optional<bool>(true) : std::nullopt;
  return true;
}

void reset_column_names(Board& board) {
  for (std::size_t i = 0; i < board.columns.size(); ++i) {
    board.columns[i].name = default_column_name(i + 1);
  }
}

void reset_column_colors(Board& board) {
  for (Column& column : board.columns) column.color.reset();
}

// Answers how many cards were moved, which is 0 unless lists are taken away. Added lists go at the
// end, and removed ones are taken from the end.
std::size_t set_column_count(Board& board, std::uint64_t count) {
  // Clamped while still 64 bits wide, so a huge count cannot be cut down to a small one by the
  // cast. Zero becomes one list.
  const std::size_t target =
      count == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxColumns));
  const std::size_t current = board.columns.size();
  if (target == current) return 0;
  if (target > current) {
    for (std::size_t n = current + 1; n <= target; ++n) board.columns.push_back(default_column(n));
    return 0;
  }

  const std::string receiving = board.columns[target - 1].id;
  // Starting at zero means a receiving list that is empty or holds only negative positions gets
  // its first moved card at one step.
  double highest = 0.0;
  for (const Card& card : board.cards) {
    // NaN never compares greater, so it is passed over.
    if (card.column == receiving && card.position > highest) highest = card.position;
  }
  // The keys are views of the ids inside board.columns, so the lists may be dropped only after the
  // loop over the cards.
  std::unordered_map<std::string_view, bool> removed;
  for (std::size_t i = target; i < current; ++i) removed.emplace(board.columns[i].id, true);
  std::size_t moved = 0;
  for (Card& card : board.cards) {
    if (!removed.contains(card.column)) continue;
    // Moved cards follow those already there, in stored order: with a highest of 40, three of them
    // get 40 plus one, two and three steps.
    highest += kPositionStep;
    card.column = receiving;
    card.position = highest;
    ++moved;
  }
  board.columns.resize(target);
  return moved;
}

// Restores the rule that every card names an existing list. The answer counts cards dropped for an
// unknown list; replacing an empty set of lists clears the cards and answers 0.
std::size_t repair_board(Board& board) {
  std::erase_if(board.columns, [](const Column& column) { return column.id.empty(); });
  if (board.columns.empty()) {
    board.columns = default_columns(1, 8);
    board.cards.clear();
    return 0;
  }
  // Built after the lists are final, because its keys view their ids. A repeated id is simply
  // entered once.
  std::unordered_map<std::string_view, bool> known;
  for (const Column& column : board.columns) known.emplace(column.id, true);
  const std::size_t before = board.cards.size();
  std::erase_if(board.cards, [&](const Card& card) { return !known.contains(card.column); });
  return before - board.cards.size();
}

// ---- selection

void set_selection(StoredChoices& choices, std::string_view column_id, std::string_view card_id) {
  choices.insert_or_assign(std::string(column_id), std::string(card_id));
}

namespace {

// The armed card among a list's cards in position order.
const Card* armed_among(const StoredChoices& choices, std::string_view column_id,
                        const std::vector<const Card*>& ordered) {
  if (ordered.empty()) return nullptr;
  if (auto choice = choices.find(column_id); choice != choices.end()) {
    for (const Card* card : ordered) {
      if (card->id == choice->second) return card;
    }
  }
  return ordered.front();
}

}  // namespace

// Gives no value only when the list has no cards, since a missing or stale choice resolves to the
// first card.
std::optional<std::string> armed_card_of_column(const StoredChoices& choices, const Board& board,
                                                std::string_view column_id) {
  const Card* card = armed_among(choices, column_id, cards_in_column(board, column_id));
  if (card == nullptr) return std::nullopt;
  return card->id;
}

void collect_selection(const StoredChoices& choices, const Board& board, Selection& selection) {
  // One pass over the cards instead of one per list; the result is the same
  // as armed_card_of_column for every list.
  collect_selection(choices, board, cards_of_lists(board), selection);
}

void collect_selection(const StoredChoices& choices, const Board& board, const ListCards& lists,
                       Selection& selection) {
  // `lists` is matched to the board by index, so it must come from cards_of_lists on this same
  // board. Empty lists add nothing to the selection.
  for (std::size_t i = 0; i < board.columns.size() && i < lists.size(); ++i) {
    if (const Card* card = armed_among(choices, board.columns[i].id, lists[i])) {
      selection.emplace(board.columns[i].id, card->id);
    }
  }
}

Selection selection_for_board(const StoredChoices& choices, const Board& board) {
  Selection selection;
  collect_selection(choices, board, selection);
  return selection;
}

// Chooses a card unless a different card of the same list is on air; the card itself being on air
// does not stop it. The choice is untouched when the answer is false.
bool arm_card(StoredChoices& choices, const Board& board, std::string_view column_id,
              std::string_view card_id, const std::function<bool(std::string_view)>& is_on_air) {
  const bool present = std::any_of(board.cards.begin(), board.cards.end(), [&](const Card& card) {
    return card.id == card_id && card.column == column_id;
  });
  if (!present) return false;
  for (const Card* card : cards_in_column(board, column_id)) {
    if (card->id == card_id) continue;
    if (is_on_air(card->id)) return false;
  }
  set_selection(choices, column_id, card_id);
  return true;
}

// Arms and returns the card after the one that ended, if that card has auto-next set. There is no
// wrap: the last card of a list gives no value and leaves the choice as it was.
std::optional<std::string> next_auto_card(StoredChoices& choices, const Board& board,
                                          std::string_view card_id) {
  const Card* ended = find_card(board, card_id);
  if (ended == nullptr || ended->autoNext != true) return std::nullopt;
  const auto cards = cards_in_column(board, ended->column);
  auto it = std::find_if(cards.begin(), cards.end(),
                         [&](const Card* card) { return card->id == card_id; });
  if (it == cards.end() || it + 1 == cards.end()) return std::nullopt;
  const Card* next = *(it + 1);
  set_selection(choices, next->column, next->id);
  return next->id;
}

// Accepts only a hash and six hex digits in either case: "#1aF09c" passes, "#fff" fails on length.
bool is_column_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    // isxdigit is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace keltro::core
