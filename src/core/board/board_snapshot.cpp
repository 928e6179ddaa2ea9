/*
 * Builds a board's JSON text and its per-list card order on demand and keeps both for later
 * readers. The text is a frame holding the lists, cut open where the cards go, with runs of card
 * objects between the two halves. After an edit, changed() clears the runs that were reached, and
 * the next text() writes those alone and reuses the other pieces. Two separate mutexes guard the
 * lists and the texts, so const readers may fill them concurrently. An edit in a copy starts with
 * copy_for_edit() and must end with changed(), or text() would hand out the old text.
 */
#include "core/board/board_snapshot.h"

#include <algorithm>

namespace keltro::core {

namespace {

// About the size of the cards' text, to reserve ahead of writing it.
std::size_t cards_size_hint(const std::vector<Card>& cards, std::size_t first, std::size_t count) {
  std::size_t size = 2;
  for (std::size_t i = first; i < first + count; ++i) {
    const Card& card = cards[i];
    size += 160 + card.id.size() + card.label.size() + card.column.size() + card.artist.size() +
            card.filePath.size();
  }
  return size;
}

}  // namespace

// Built under the lock, so concurrent first readers get one result. The reference lasts only while
// the caller keeps the snapshot, since changed() may drop the lists.
const ListCards& BoardSnapshot::lists() const {
  std::lock_guard lock(lists_mutex_);
  if (!lists_) lists_ = std::make_shared<const ListCards>(cards_of_lists(board_));
  return *lists_;
}

namespace {

// Runs laid out afresh over `count` cards, none of them written.
template <typename Run>
void lay_out_runs(std::vector<Run>& runs, std::size_t count, std::size_t per_run) {
  runs.clear();
  // 300 cards give runs of 128, 128 and 44; no cards give no runs.
  for (std::size_t first = 0; first < count; first += per_run) runs.push_back({std::min(per_run, count - first), nullptr});
}

// The run that holds the card at `index`, or runs.end().
template <typename Run>
auto run_of(std::vector<Run>& runs, std::size_t index) {
  auto run = runs.begin();
  // With runs of 128, 128 and 44, index 200 becomes 72 and stops at the second run.
  for (; run != runs.end() && index >= run->count; ++run) index -= run->count;
  return run;
}

// The objects of `count` cards from `first`, comma-separated.
SharedText::Piece write_run(const RecordTextForm& form, const std::vector<Card>& cards, std::size_t first,
                            std::size_t count) {
  JsonWriter out(cards_size_hint(cards, first, count));
  out.begin_array();
  for (std::size_t i = first; i < first + count; ++i) form.card(out, cards[i]);
  out.end_array();
  std::string text = out.take();
  // The array's own brackets come off, leaving objects that can be joined to other runs.
  text.pop_back();
  text.erase(0, 1);
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

SharedText BoardSnapshot::text(const RecordTextForm& form) const {
  FormText base;
  bool found = false;
  {
    std::lock_guard lock(texts_mutex_);
    for (const FormText& kept : texts_) {
      if (kept.form != &form) continue;
      if (kept.current) return kept.text;
      // Copying the runs shares their text pieces, so the lock can go before any writing starts.
      base = kept;
      found = true;
    }
  }
  // Written with no lock held.
  const auto& cards = board_.cards;
  std::size_t covered = 0;
  for (const CardRun& run : base.runs) covered += run.count;
  // A form not written before has no runs yet, and runs whose counts do not add up to the cards
  // cannot be reused.
  if (!found || covered != cards.size()) lay_out_runs(base.runs, cards.size(), kRunCards);

  // The object with an empty cards array, cut where the cards go.
  JsonWriter frame(256 + board_.columns.size() * 96);
  std::size_t cut = 0;
  auto write_columns = [&] {
    frame.key("columns").begin_array();
    for (const Column& column : board_.columns) form.column(frame, column);
    frame.end_array();
  };
  auto write_cards = [&] {
    frame.key("cards").begin_array();
    // The cut falls just after the opening bracket, so the tail begins with the closing one.
    cut = frame.text().size();
    frame.end_array();
  };
  frame.begin_object();
  if (form.cards_first) {
    write_cards();
    write_columns();
  } else {
    write_columns();
    write_cards();
  }
  frame.end_object();
  const std::string& framed = frame.text();

  static const SharedText::Piece comma = std::make_shared<const std::string>(",");
  std::vector<SharedText::Piece> pieces;
  pieces.reserve(2 * base.runs.size() + 2);
  pieces.push_back(std::make_shared<const std::string>(framed.substr(0, cut)));
  std::size_t first = 0;
  for (CardRun& run : base.runs) {
    if (!run.text) run.text = write_run(form, cards, first, run.count);
    // No run is empty, so this is zero for the first run only.
    if (first != 0) pieces.push_back(comma);
    pieces.push_back(run.text);
    first += run.count;
  }
  pieces.push_back(std::make_shared<const std::string>(framed.substr(cut)));

  FormText made;
  made.form = &form;
  made.runs = std::move(base.runs);
  made.text = SharedText(std::move(pieces));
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
    // Cleared even when no card changed, because the lists' part is written anew each time.
    kept.current = false;
    auto& runs = kept.runs;
    switch (reach.cards) {
      case Cards::none:
        break;
      case Cards::one:
        if (auto run = run_of(runs, reach.index); run != runs.end()) run->text = nullptr;
        break;
      case Cards::added:
        // A last run of 44 grows to 45 and is rewritten; a full one stays shared and a new run
        // starts.
        if (runs.empty() || runs.back().count >= kRunCards) {
          runs.push_back({1, nullptr});
        } else {
          ++runs.back().count;
          runs.back().text = nullptr;
        }
        break;
      case Cards::removed:
        if (auto run = run_of(runs, reach.index); run != runs.end()) {
          // The index is the card's place before removal, which the old counts still describe. An
          // emptied run must go, or text() would put a stray comma around it.
          if (--run->count == 0) {
            runs.erase(run);
          } else {
            run->text = nullptr;
          }
        }
        break;
      case Cards::any:
        // Counts the board as it is now, so the edit must already be done.
        lay_out_runs(runs, board_.cards.size(), kRunCards);
        break;
    }
  }
}

}  // namespace keltro::core
