#pragma once
// What the fader tree takes from the board (each list's name, colour, cards
// and armed card), read once and kept while the board revision stays, so
// that a push while carts play reads only the live parts: the carts on air
// and the list volumes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board/board.h"
#include "remote/hub/fader_tree.h"

namespace keltro::remote {

struct LiveCart;

struct FaderLists {
  // A card's list (0-based place) and row (0-based, in position order).
  struct Place {
    std::uint32_t list = 0;
    std::uint32_t row = 0;
  };

  std::uint64_t revision = 0;       // the board revision read
  std::vector<std::string> ids;     // the lists' ids, in board order
  std::vector<FaderEntry> entries;  // no cart on air, volume 1
  std::unordered_multimap<std::string, Place> cards;  // every place of a card id
};

FaderLists read_fader_lists(const core::Board& board, const core::Selection& selection, std::uint64_t revision);

// The first card on air of every list, in position order (none where none
// is), among the carts on air by card id.
std::vector<std::optional<LiveCart>> live_carts_of_lists(const FaderLists& lists,
                                                         const std::map<std::string, LiveCart>& live_carts);

// The lists' entries with their live carts and volumes (linear) applied: the
// entries fader_list_entry gives for the same board and inputs.
std::vector<FaderEntry> live_fader_entries(const FaderLists& lists, const std::vector<std::optional<LiveCart>>& live,
                                           const std::vector<float>& volumes);

}  // namespace keltro::remote
