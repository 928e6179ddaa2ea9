/*
 * Splits the fader tree's data into a part that depends on the board and the set of carts on air,
 * and a part applied afresh each time. read_fader_lists builds the first as idle entries plus, per
 * list, the id of its first card on air. With that id live_carts_of_lists needs one map lookup per
 * list, and live_fader_entries works on a copy, so the kept lists stay unchanged. The per-list
 * vectors share one index, the list's place on the board.
 */
#include "remote/hub/fader_lists.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "remote/hub/control_hub.h"

namespace keltro::remote {

namespace {

// The ids of the carts on air, tested against every card of a large board:
// their first eight bytes reject almost every card at the cost of one
// comparison each.
class OnAirIds {
 public:
  explicit OnAirIds(const std::vector<std::string>& ids) : ids_(ids) {
    prefixes_.reserve(ids.size());
    for (const auto& id : ids) prefixes_.push_back(prefix(id));
  }

  bool empty() const { return ids_.empty(); }

  bool contains(std::string_view id) const {
    const std::uint64_t key = prefix(id);
    for (std::size_t i = 0; i < prefixes_.size(); ++i) {
      if (prefixes_[i] == key && ids_[i] == id) return true;
    }
    return false;
  }

 private:
  // Ids shorter than eight bytes leave the rest zero, and the length is mixed into the top byte:
  // "cart-7" gives its six bytes with 6 xored in there. Equal ids give equal keys, so a mismatch
  // is final, while a match still needs the full comparison.
  static std::uint64_t prefix(std::string_view id) {
    std::uint64_t key = 0;
    std::memcpy(&key, id.data(), std::min<std::size_t>(id.size(), sizeof key));
    return key ^ (static_cast<std::uint64_t>(id.size()) << 56);
  }

  const std::vector<std::string>& ids_;
  std::vector<std::uint64_t> prefixes_;
};

}  // namespace

std::vector<std::string> card_ids_on_air(const std::map<std::string, LiveCart>& live_carts) {
  std::vector<std::string> ids;
  ids.reserve(live_carts.size());
  for (const auto& [id, cart] : live_carts) ids.push_back(id);
  return ids;
}

FaderLists read_fader_lists(const core::BoardSnapshot& snapshot, const core::Selection& selection,
                            std::uint64_t revision, std::vector<std::string> on_air) {
  static const std::map<std::string, LiveCart> kNoLiveCarts;
  static const std::map<std::string, float> kNoVolumes;
  FaderLists lists;
  lists.revision = revision;
  lists.on_air = std::move(on_air);

  // Each list's cards in position order, grouped once per state of the board.
  const core::Board& board = snapshot.board();
  const core::ListCards& cards = snapshot.lists();
  const std::size_t count = board.columns.size();
  // Holds a reference to lists.on_air, so it has to come after the move into lists and must not
  // outlive it.
  const OnAirIds live(lists.on_air);
  lists.ids.reserve(count);
  lists.entries.reserve(count);
  lists.live_card.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const core::Column& column = board.columns[i];
    lists.ids.push_back(column.id);
    lists.entries.push_back(fader_list_entry(column, i, cards[i], selection, kNoLiveCarts, kNoVolumes));
    // Skips only the search: ids and entries still need an element for this list.
    if (live.empty()) continue;
    for (const core::Card* card : cards[i]) {
      if (live.contains(card->id)) {
        lists.live_card[i] = card->id;
        break;
      }
    }
  }
  return lists;
}

std::vector<std::optional<LiveCart>> live_carts_of_lists(const FaderLists& lists,
                                                         const std::map<std::string, LiveCart>& live_carts) {
  std::vector<std::optional<LiveCart>> live(lists.ids.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!lists.live_card[i]) continue;
    if (auto found = live_carts.find(*lists.live_card[i]); found != live_carts.end()) live[i] = found->second;
  }
  return live;
}

// live and volumes are indexed without a check, so both need an element for each of the lists'
// entries.
std::vector<FaderEntry> live_fader_entries(const FaderLists& lists, const std::vector<std::optional<LiveCart>>& live,
                                           const std::vector<float>& volumes) {
  std::vector<FaderEntry> entries = lists.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    apply_live_state(entries[i], live[i] ? &*live[i] : nullptr, volumes[i]);
  }
  return entries;
}

}  // namespace keltro::remote
