#include "remote/hub/fader_lists.h"

#include "remote/hub/control_hub.h"

namespace keltro::remote {

FaderLists read_fader_lists(const core::Board& board, const core::Selection& selection, std::uint64_t revision) {
  static const std::vector<const core::Card*> kNoCards;
  static const std::map<std::string, LiveCart> kNoLiveCarts;
  static const std::map<std::string, float> kNoVolumes;
  FaderLists lists;
  lists.revision = revision;
  lists.ids.reserve(board.columns.size());
  lists.entries.reserve(board.columns.size());
  lists.cards.reserve(board.cards.size());
  const auto by_list = cards_by_list(board);
  for (std::size_t i = 0; i < board.columns.size(); ++i) {
    const core::Column& column = board.columns[i];
    auto found = by_list.find(column.id);
    const auto& cards = found == by_list.end() ? kNoCards : found->second;
    lists.ids.push_back(column.id);
    lists.entries.push_back(fader_list_entry(column, i, cards, selection, kNoLiveCarts, kNoVolumes));
    for (std::size_t row = 0; row < cards.size(); ++row) {
      lists.cards.emplace(cards[row]->id,
                          FaderLists::Place{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(row)});
    }
  }
  return lists;
}

std::vector<std::optional<LiveCart>> live_carts_of_lists(const FaderLists& lists,
                                                         const std::map<std::string, LiveCart>& live_carts) {
  std::vector<std::optional<LiveCart>> live(lists.ids.size());
  std::vector<std::uint32_t> rows(lists.ids.size());
  for (const auto& [card_id, cart] : live_carts) {
    auto [first, last] = lists.cards.equal_range(card_id);
    for (auto place = first; place != last; ++place) {
      const auto [list, row] = place->second;
      if (live[list] && rows[list] <= row) continue;
      live[list] = cart;
      rows[list] = row;
    }
  }
  return live;
}

std::vector<FaderEntry> live_fader_entries(const FaderLists& lists, const std::vector<std::optional<LiveCart>>& live,
                                           const std::vector<float>& volumes) {
  std::vector<FaderEntry> entries = lists.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    apply_live_state(entries[i], live[i] ? &*live[i] : nullptr, volumes[i]);
  }
  return entries;
}

}  // namespace keltro::remote
