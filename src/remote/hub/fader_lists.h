#pragma once
// What the fader tree takes from the board (each list's name, colour, cards,
// armed card and the card of the list that is on air), read once and kept
// while the board revision and the set of carts on air stay, so that a push
// while carts play reads only the live parts: the carts' times and meters
// and the list volumes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/board/board.h"
#include "core/board/board_snapshot.h"
#include "remote/hub/fader_tree.h"

namespace keltro::remote {

struct LiveCart;

struct FaderLists {
  std::uint64_t revision = 0;         // the board revision read
  std::vector<std::string> on_air;    // the card ids on air it was read for, ascending
  std::vector<std::string> ids;       // the lists' ids, in board order
  std::vector<FaderEntry> entries;    // no cart on air, volume 1
  // Per list: the first of its cards (in position order) that is on air.
  std::vector<std::optional<std::string>> live_card;
};

// The card ids of the carts on air, ascending.
std::vector<std::string> card_ids_on_air(const std::map<std::string, LiveCart>& live_carts);

FaderLists read_fader_lists(const core::BoardSnapshot& snapshot, const core::Selection& selection,
                            std::uint64_t revision, std::vector<std::string> on_air);

// Each list's live cart (none where none is), among the carts on air by card
// id.
std::vector<std::optional<LiveCart>> live_carts_of_lists(const FaderLists& lists,
                                                         const std::map<std::string, LiveCart>& live_carts);

// The lists' entries with their live carts and volumes (linear) applied: the
// entries fader_list_entry gives for the same board and inputs.
std::vector<FaderEntry> live_fader_entries(const FaderLists& lists, const std::vector<std::optional<LiveCart>>& live,
                                           const std::vector<float>& volumes);

}  // namespace keltro::remote
