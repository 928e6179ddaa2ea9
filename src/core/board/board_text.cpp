#include "core/board/board_text.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/board/board_snapshot.h"
#include "core/platform/json_writer.h"
#include "core/platform/unicode.h"

namespace keltro::core {

namespace {

class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  // A member of an object: the separator from the previous one, the line
  // break and indentation, the key.
  void key(int indent, std::string_view name, bool& first) {
    out_ += first ? "\n" : ",\n";
    first = false;
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += '"';
    out_ += name;  // keys are plain ASCII
    out_ += "\": ";
  }

  Status text(std::string_view value, std::string_view what) {
    if (!append_json_quoted(out_, value)) return fail("{} is not valid UTF-8 text", what);
    return ok();
  }

  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void unsigned_number(std::uint64_t value) { fmt::format_to(std::back_inserter(out_), "{}", value); }
  // The JSON library's own shortest round-trip form ("1000.0", "1.5e+300").
  // Whole numbers below 10^15 (the usual positions) are written the same way
  // without it: their digits and ".0".
  void floating(double value) {
    if (value != 0.0 && std::abs(value) < 1e15 && std::trunc(value) == value) {
      fmt::format_to(std::back_inserter(out_), "{}.0", static_cast<std::int64_t>(value));
      return;
    }
    out_ += nlohmann::json(value).dump();
  }

  void open(char bracket) { out_ += bracket; }
  void close(int indent, char bracket, bool empty) {
    if (!empty) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent), ' ');
    }
    out_ += bracket;
  }
  void element(int indent, bool& first) {
    out_ += first ? "\n" : ",\n";
    first = false;
    out_.append(static_cast<std::size_t>(indent), ' ');
  }

 private:
  std::string& out_;
};

Status write_card(PrettyWriter& w, const Card& card) {
  if (!std::isfinite(card.position)) {
    return fail("card {}: position {} is not a finite number", to_valid_utf8(card.id), card.position);
  }
  const auto what = [&](std::string_view field) {
    return fmt::format("card {}: {}", to_valid_utf8(card.id), field);
  };
  constexpr int kIndent = 6;
  bool first = true;
  w.open('{');
  w.key(kIndent, "artist", first);
  if (auto s = w.text(card.artist, what("artist")); !s) return s;
  if (card.autoNext) {
    w.key(kIndent, "autoNext", first);
    w.boolean(*card.autoNext);
  }
  w.key(kIndent, "column", first);
  if (auto s = w.text(card.column, what("column")); !s) return s;
  w.key(kIndent, "durationMs", first);
  w.unsigned_number(card.durationMs);
  if (card.exists) {
    w.key(kIndent, "exists", first);
    w.boolean(*card.exists);
  }
  w.key(kIndent, "filePath", first);
  if (auto s = w.text(card.filePath, what("filePath")); !s) return s;
  w.key(kIndent, "id", first);
  if (auto s = w.text(card.id, "card id"); !s) return s;
  w.key(kIndent, "label", first);
  if (auto s = w.text(card.label, what("label")); !s) return s;
  w.key(kIndent, "position", first);
  w.floating(card.position);
  w.close(kIndent - 2, '}', false);
  return ok();
}

Status write_column(PrettyWriter& w, const Column& column) {
  const auto what = [&](std::string_view field) {
    return fmt::format("list {}: {}", to_valid_utf8(column.id), field);
  };
  constexpr int kIndent = 6;
  bool first = true;
  w.open('{');
  if (column.collapsed) {
    w.key(kIndent, "collapsed", first);
    w.boolean(*column.collapsed);
  }
  if (column.color) {
    w.key(kIndent, "color", first);
    if (auto s = w.text(*column.color, what("color")); !s) return s;
  }
  w.key(kIndent, "id", first);
  if (auto s = w.text(column.id, "list id"); !s) return s;
  w.key(kIndent, "name", first);
  if (auto s = w.text(column.name, what("name")); !s) return s;
  w.close(kIndent - 2, '}', false);
  return ok();
}

template <class Record>
Status write_array(PrettyWriter& w, const std::vector<Record>& records,
                   Status (*write_one)(PrettyWriter&, const Record&)) {
  bool first = true;
  w.open('[');
  for (const Record& record : records) {
    w.element(4, first);
    if (auto s = write_one(w, record); !s) return s;
  }
  w.close(2, ']', records.empty());
  return ok();
}

}  // namespace

Result<std::string> board_to_pretty_json(const Board& board) {
  std::string out;
  out.reserve(256 + board.cards.size() * 320 + board.columns.size() * 96);
  PrettyWriter w(out);
  bool first = true;
  w.open('{');
  w.key(2, "cards", first);
  if (auto s = write_array<Card>(w, board.cards, write_card); !s) return std::unexpected(s.error());
  w.key(2, "columns", first);
  if (auto s = write_array<Column>(w, board.columns, write_column); !s) {
    return std::unexpected(s.error());
  }
  w.close(0, '}', false);
  return out;
}

namespace {

// The library's records, members in byte order of their keys, as the value
// tree keeps them.
void write_library_card(JsonWriter& out, const Card& card) {
  out.begin_object().key("artist").string(card.artist);
  if (card.autoNext) out.key("autoNext").boolean(*card.autoNext);
  out.key("column").string(card.column).key("durationMs").unsigned_integer(card.durationMs);
  if (card.exists) out.key("exists").boolean(*card.exists);
  out.key("filePath").string(card.filePath).key("id").string(card.id).key("label").string(card.label);
  out.key("position").number(card.position).end_object();
}

void write_library_column(JsonWriter& out, const Column& column) {
  out.begin_object();
  if (column.collapsed) out.key("collapsed").boolean(*column.collapsed);
  if (column.color) out.key("color").string(*column.color);
  out.key("id").string(column.id).key("name").string(column.name).end_object();
}

const RecordTextForm kLibraryForm{&write_library_column, &write_library_card, true};

bool positions_finite(const Board& board) {
  for (const Card& card : board.cards) {
    if (!std::isfinite(card.position)) return false;
  }
  return true;
}

}  // namespace

std::string board_to_compact_json(const Board& board) {
  if (!positions_finite(board)) return {};
  return record_text(board, kLibraryForm);
}

std::shared_ptr<const std::string> library_compact_text(const BoardSnapshot& board) {
  if (!positions_finite(board.board())) return nullptr;
  return board.text(kLibraryForm);
}

}  // namespace keltro::core
