/*
 * Turns an untyped JSON value into a CheckedLibrary or a list of problem texts. validate_library
 * first settles the overall shape and the size limits, where a violation usually ends the check at
 * once, then runs check_columns and check_cards, which go on after a problem so that one run
 * reports as many as possible. The columns must come first, because check_cards looks up each
 * card's list in the ids that check_columns gathered. Half-filled entries may be stored along the
 * way, but they are dropped as soon as the problem list is not empty. summarize_problems turns
 * that list into one message.
 */
#include "core/board/library_check.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/board/board.h"
#include "core/platform/quoted_text.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

using json = nlohmann::json;

// Empty or made only of White_Space characters. Most texts start with a
// visible ASCII character, which settles it at once.
bool is_blank(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // A non-ASCII byte may belong to a Unicode space such as U+00A0, which a byte test cannot
    // recognise, so the whole text goes to the slower trim.
    if (byte >= 0x80) return trim_white_space(text).empty();
    // The range from tab to carriage return covers the ASCII line and tab characters; along with
    // the space they are the blanks skipped here.
    if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
  }
  return true;
}

// The member, or null when the object lacks it (absent and null read alike).
const json* member(const json& object, const char* key) {
  // The returned pointer refers into the object and is valid only while that object lives
  // unchanged.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// How a message names a list or card; built only when a problem needs it.
class ItemName {
 public:
  ItemName(const char* kind, std::size_t index, const json& object) : kind_(kind), index_(index), object_(object) {}

  const std::string& text() {
    // An empty text_ means not built yet; a built one is never empty, since it contains at least
    // the brackets and the index.
    if (text_.empty()) {
      auto it = object_.find("id");
      // A missing, non-string or blank id would not help to find the entry, so the text is then
      // just, say, cards[3].
      if (it != object_.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>())) {
        text_ = fmt::format("{}[{}] (id {})", kind_, index_, quoted_text(it->get_ref<const std::string&>()));
      } else {
        text_ = fmt::format("{}[{}]", kind_, index_);
      }
    }
    return text_;
  }

 private:
  const char* kind_;
  std::size_t index_;
  // A reference, not a copy: an ItemName must not outlive the JSON entry it names.
  const json& object_;
  std::string text_;
};

std::string lower_ascii(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A duration in whole milliseconds: halves away from zero, capped at the
// largest unsigned 64-bit value; nothing for a negative or non-number value.
std::optional<std::uint64_t> duration_of(const json& value) {
  // This test must precede is_number_integer, which is also true for unsigned numbers; values
  // above the signed 64-bit range would otherwise be misread as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    double v = value.get<double>();
    // Written as a negation so that NaN, which fails every ordered comparison, is refused along
    // with negative numbers.
    if (!(v >= 0.0)) return std::nullopt;  // -0.0 passes, as it should
    double rounded = std::round(v);
    // The bound is 2^64, the first value that no longer fits; casting it or anything larger,
    // infinity included, would be undefined. The largest 64-bit integer itself has no exact
    // double, so it cannot serve as the bound.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
  }
  return std::nullopt;
}

// What check_columns hands on. The indexes in first_with_id are places in the file's array, which
// differ from places in columns once a non-object entry has been skipped.
struct ColumnPass {
  std::vector<CheckedColumn> columns;
  // id -> index of the first list with it
  std::unordered_map<std::string, std::size_t> first_with_id;
};

void check_columns(const json& entries, ColumnPass& pass, LibraryProblems& problems) {
  pass.columns.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& entry = entries[i];
    if (!entry.is_object()) {
      problems.push_back(fmt::format("columns[{}]: not an object", i));
      continue;
    }
    ItemName name("columns", i, entry);
    CheckedColumn column;

    const json* id = member(entry, "id");
    // Unlike a card, a list cannot go without an id, because cards refer to it by that id.
    if (id == nullptr || !id->is_string() || is_blank(id->get_ref<const std::string&>())) {
      problems.push_back(fmt::format("{}: \"id\" must be a non-empty string", name.text()));
    } else {
      column.id = id->get_ref<const std::string&>();
      // try_emplace keeps the first index when the id repeats. If entries 0, 2 and 5 share an id,
      // the messages for 2 and 5 both point to columns[0].
      auto [it, fresh] = pass.first_with_id.try_emplace(column.id, i);
      if (!fresh) problems.push_back(fmt::format("{}: the id is already used by columns[{}]", name.text(), it->second));
    }

    const json* list_name = member(entry, "name");
    // An absent, null or blank name is accepted and replaced by the default for the entry's place,
    // counted from 1; only a value of another type is a problem.
    if (list_name == nullptr) {
      column.name = default_column_name(i + 1);
    } else if (!list_name->is_string()) {
      problems.push_back(fmt::format("{}: \"name\" must be a string", name.text()));
    } else if (is_blank(list_name->get_ref<const std::string&>())) {
      column.name = default_column_name(i + 1);
    } else {
      column.name = list_name->get_ref<const std::string&>();
    }

    if (const json* color = member(entry, "color")) {
      if (color->is_string() && is_column_colour(color->get_ref<const std::string&>())) {
        // Stored in one letter case, so "#0D47A1" and "#0d47a1" give equal columns.
        column.color = lower_ascii(color->get_ref<const std::string&>());
      } else {
        problems.push_back(fmt::format("{}: \"color\" must be a colour such as \"#0d47a1\"", name.text()));
      }
    }

    if (const json* collapsed = member(entry, "collapsed")) {
      // No conversion is tried: 1 or "true" is a problem, while an absent member leaves the
      // default false.
      if (collapsed->is_boolean()) {
        column.collapsed = collapsed->get<bool>();
      } else {
        problems.push_back(fmt::format("{}: \"collapsed\" must be true or false", name.text()));
      }
    }
    pass.columns.push_back(std::move(column));
  }
}

void check_cards(const json& entries, const ColumnPass& lists, std::vector<CheckedCard>& cards,
                 LibraryProblems& problems) {
  // Card ids are tracked separately from list ids, so a card and a list may share one.
  std::unordered_map<std::string, std::size_t> first_with_id;
  std::unordered_map<std::string, double> highest_position;  // per list id
  first_with_id.reserve(entries.size());
  cards.reserve(entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& entry = entries[i];
    if (!entry.is_object()) {
      problems.push_back(fmt::format("cards[{}]: not an object", i));
      continue;
    }
    ItemName name("cards", i, entry);
    CheckedCard card;
    card.index = i;

    if (const json* id = member(entry, "id")) {
      if (!id->is_string()) {
        problems.push_back(fmt::format("cards[{}]: \"id\" must be a string", i));
      } else if (!is_blank(id->get_ref<const std::string&>())) {
        card.id = id->get_ref<const std::string&>();
        auto [it, fresh] = first_with_id.try_emplace(*card.id, i);
        if (!fresh) problems.push_back(fmt::format("{}: the id is already used by cards[{}]", name.text(), it->second));
      }
    }

    const json* column = member(entry, "column");
    // The id must match exactly, with no trimming or change of case. A list with a bad name or
    // colour still has its id registered, so its cards do not raise further problems here.
    if (column != nullptr && column->is_string() && lists.first_with_id.contains(column->get_ref<const std::string&>())) {
      card.column = column->get_ref<const std::string&>();
    } else if (column != nullptr && column->is_string() && !is_blank(column->get_ref<const std::string&>())) {
      problems.push_back(fmt::format("{}: \"column\" {} names no list in \"columns\"", name.text(),
                                     quoted_text(column->get_ref<const std::string&>())));
    } else {
      problems.push_back(fmt::format("{}: \"column\" must be the id of a list in \"columns\"", name.text()));
    }

    const json* path = member(entry, "filePath");
    if (path != nullptr && path->is_string() && !is_blank(path->get_ref<const std::string&>())) {
      card.file_path = path->get_ref<const std::string&>();
    } else {
      problems.push_back(fmt::format("{}: \"filePath\" must be a non-empty string", name.text()));
    }

    if (const json* label = member(entry, "label")) {
      if (!label->is_string()) {
        problems.push_back(fmt::format("{}: \"label\" must be a string", name.text()));
      } else if (!is_blank(label->get_ref<const std::string&>())) {
        card.label = label->get_ref<const std::string&>();
      }
    }

    if (const json* artist = member(entry, "artist")) {
      if (artist->is_string()) {
        card.artist = artist->get_ref<const std::string&>();
      } else {
        problems.push_back(fmt::format("{}: \"artist\" must be a string", name.text()));
      }
    }

    if (const json* duration = member(entry, "durationMs")) {
      auto ms = duration_of(*duration);
      if (!ms) {
        // Zero means the length is unknown and is stored as absent. A value of 0.4 also ends up
        // here, because it rounds to 0.
        problems.push_back(fmt::format("{}: \"durationMs\" must be a number of milliseconds, 0 or more", name.text()));
      } else if (*ms > 0) {
        card.duration_ms = ms;
      }
    }

    std::optional<double> given_position;
    if (const json* position = member(entry, "position")) {
      if (position->is_number()) {
        given_position = position->get<double>();
      } else {
        problems.push_back(fmt::format("{}: \"position\" must be a number", name.text()));
      }
    }

    if (const json* auto_next = member(entry, "autoNext")) {
      if (auto_next->is_boolean()) {
        card.auto_next = auto_next->get<bool>();
      } else {
        problems.push_back(fmt::format("{}: \"autoNext\" must be true or false", name.text()));
      }
    }

    // Positions: given ones stay; a missing one follows the highest position
    // of its list so far.
    auto [highest, first] = highest_position.try_emplace(card.column, 0.0);
    if (given_position) {
      card.position = *given_position;
    } else {
      // With a step S, cards of one list given as (none), 5S, (none) get S, 5S and 6S. Cards of
      // other lists in between do not matter.
      card.position = first ? kPositionStep : highest->second + kPositionStep;
    }
    // The first card always sets the entry, even below zero. After a first position of -3 the next
    // missing one becomes -3 plus the step; without this test it would follow 0.0. A later, lower
    // position changes nothing.
    if (first || card.position > highest->second) highest->second = card.position;

    cards.push_back(std::move(card));
  }
}

}  // namespace

std::expected<CheckedLibrary, LibraryProblems> validate_library(const json& value) {
  // Ends the check with a single problem, for cases where going through the entries would be
  // pointless or too much work.
  auto stop = [](std::string problem) {
    return std::unexpected<LibraryProblems>(LibraryProblems{std::move(problem)});
  };
  if (!value.is_object()) return stop("expected an object with a \"columns\" array, the shape of library.json");
  auto columns = value.find("columns");
  if (columns == value.end() || !columns->is_array()) {
    return stop("expected an object with a \"columns\" array, the shape of library.json");
  }
  if (columns->empty()) return stop("\"columns\" is empty: a board needs at least one list");
  if (columns->size() > kMaxColumns) return stop(fmt::format("{} lists: a board holds at most {}", columns->size(), kMaxColumns));

  LibraryProblems problems;
  // Stands in when "cards" is absent, null or not an array, so that check_cards needs no special
  // case. With a wrong type the problem is recorded and the lists are still checked.
  static const json no_cards = json::array();
  const json* cards = &no_cards;
  auto found = value.find("cards");
  if (found != value.end() && !found->is_null()) {
    if (!found->is_array()) {
      problems.push_back("\"cards\" must be an array");
    } else if (found->size() > kMaxLibraryCards) {
      return stop(fmt::format("{} carts: at most {} are accepted", found->size(), kMaxLibraryCards));
    } else {
      cards = &*found;
    }
  }

  ColumnPass lists;
  check_columns(*columns, lists, problems);
  CheckedLibrary library;
  check_cards(*cards, lists, library.cards, problems);
  // Past this point each list has a unique, non-blank id and each card names one of those lists.
  if (!problems.empty()) return std::unexpected<LibraryProblems>(std::move(problems));
  library.columns = std::move(lists.columns);
  return library;
}

std::string summarize_problems(const LibraryProblems& problems) {
  std::string message = problems.size() == 1
                            ? std::string("not a Keltro library:")
                            : fmt::format("not a Keltro library: {} problems", problems.size());
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) {
    message += "\n- ";
    message += problems[i];
  }
  // With 12 problems the first ten are printed, followed by a line for the remaining 2.
  if (problems.size() > kShown) message += fmt::format("\n- \u2026 and {} more", problems.size() - kShown);
  return message;
}

}  // namespace keltro::core
