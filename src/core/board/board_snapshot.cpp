#include "core/board/board_snapshot.h"

#include <numeric>

namespace keltro::core {

namespace {

// About the size of a board's text, to reserve ahead of a first writing.
std::size_t text_size_hint(const Board& board) {
  std::size_t size = 256 + board.columns.size() * 96;
  for (const Card& card : board.cards) {
    size += 160 + card.id.size() + card.label.size() + card.column.size() + card.artist.size() +
            card.filePath.size();
  }
  return size;
}

// Where the object a record writer just wrote begins: after the comma the
// writer put before it, when it put one.
std::size_t object_start(const std::string& text, std::size_t before) {
  return text[before] == ',' ? before + 1 : before;
}

}  // namespace

const ListCards& BoardSnapshot::lists() const {
  std::lock_guard lock(lists_mutex_);
  if (!lists_) lists_ = std::make_shared<const ListCards>(cards_of_lists(board_));
  return *lists_;
}

namespace {

// The board's text in a form, with where each card's object lies in it.
// The cards `base` holds as they are now (its source) are copied from it,
// runs of neighbours at once; the others and the lists are written.
struct Written {
  std::string text;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
};

Written write_form(const Board& board, const RecordTextForm& form, const std::string* base_text,
                   const std::vector<std::size_t>& base_starts, const std::vector<std::size_t>& base_ends,
                   const std::vector<std::ptrdiff_t>& source) {
  const auto& cards = board.cards;
  const std::size_t count = cards.size();
  const bool reusable = base_text != nullptr && source.size() == count;
  JsonWriter out(reusable ? base_text->size() + 4096 : text_size_hint(board));
  const std::string& written = out.text();
  Written result;
  result.starts.resize(count);
  result.ends.resize(count);
  auto write_columns = [&] {
    out.key("columns").begin_array();
    for (const Column& column : board.columns) form.column(out, column);
    out.end_array();
  };
  auto write_cards = [&] {
    out.key("cards").begin_array();
    for (std::size_t i = 0; i < count;) {
      if (reusable && source[i] >= 0) {
        std::size_t last = i;
        while (last + 1 < count && source[last + 1] == source[last] + 1) ++last;
        const std::size_t from = base_starts[static_cast<std::size_t>(source[i])];
        const std::size_t size = base_ends[static_cast<std::size_t>(source[last])] - from;
        out.raw(std::string_view(*base_text).substr(from, size));
        const std::size_t at = written.size() - size;
        for (std::size_t k = i; k <= last; ++k) {
          const auto old = static_cast<std::size_t>(source[k]);
          result.starts[k] = base_starts[old] - from + at;
          result.ends[k] = base_ends[old] - from + at;
        }
        i = last + 1;
        continue;
      }
      const std::size_t before = written.size();
      form.card(out, cards[i]);
      result.starts[i] = object_start(written, before);
      result.ends[i] = written.size();
      ++i;
    }
    out.end_array();
  };
  out.begin_object();
  if (form.cards_first) {
    write_cards();
    write_columns();
  } else {
    write_columns();
    write_cards();
  }
  out.end_object();
  result.text = out.take();
  return result;
}

}  // namespace

std::shared_ptr<const std::string> BoardSnapshot::text(const RecordTextForm& form) const {
  FormText base;
  {
    std::lock_guard lock(texts_mutex_);
    for (const FormText& kept : texts_) {
      if (kept.form != &form) continue;
      if (kept.current) return kept.text;
      base = kept;
    }
  }
  // Written with no lock held.
  Written written = write_form(board_, form, base.text.get(), base.starts, base.ends, base.source);
  FormText made;
  made.form = &form;
  made.text = std::make_shared<const std::string>(std::move(written.text));
  made.starts = std::move(written.starts);
  made.ends = std::move(written.ends);
  made.source.resize(board_.cards.size());
  std::iota(made.source.begin(), made.source.end(), std::ptrdiff_t{0});
  made.current = true;
  std::lock_guard lock(texts_mutex_);
  for (FormText& kept : texts_) {
    if (kept.form != &form) continue;
    if (kept.current) return kept.text;  // another reader was first
    kept = std::move(made);
    return kept.text;
  }
  texts_.push_back(std::move(made));
  return texts_.back().text;
}

std::shared_ptr<BoardSnapshot> BoardSnapshot::copy_for_edit() const {
  auto copy = std::make_shared<BoardSnapshot>(board_);
  std::lock_guard lock(texts_mutex_);
  copy->texts_ = texts_;
  return copy;
}

void BoardSnapshot::changed(const EditReach& reach) {
  using Cards = EditReach::Cards;
  {
    std::lock_guard lock(lists_mutex_);
    if (!reach.places_kept) lists_.reset();
  }
  std::lock_guard lock(texts_mutex_);
  for (FormText& kept : texts_) {
    kept.current = false;
    auto& source = kept.source;
    switch (reach.cards) {
      case Cards::none:
        break;
      case Cards::one:
        if (reach.index < source.size()) source[reach.index] = -1;
        break;
      case Cards::added:
        source.push_back(-1);
        break;
      case Cards::removed:
        if (reach.index < source.size()) source.erase(source.begin() + static_cast<std::ptrdiff_t>(reach.index));
        break;
      case Cards::any:
        source.assign(board_.cards.size(), -1);
        break;
    }
  }
}

}  // namespace keltro::core
