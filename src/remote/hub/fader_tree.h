#pragma once
// The board seen as a mixing desk: one fader per list with its level, its
// on-air state, its armed cart and its meters, as the Control API serves it
// under /audio/mixers/0/faders.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board/board.h"
#include "remote/api/fader_rows.h"

namespace keltro::remote {

struct LiveCart;

inline constexpr std::array<std::string_view, 8> DEFAULT_LIST_COLOURS = {
    "#ef4444", "#f97316", "#eab308", "#22c55e", "#06b6d4", "#3b82f6", "#8b5cf6", "#ec4899"};

// One list's fader.
struct FaderEntry {
  std::optional<double> level_l;  // peak dBFS of the list's live cart
  std::optional<double> level_r;
  std::string name;
  std::string colour;
  std::optional<std::string> cart_label;  // none without an armed card
  std::string cart_artist;
  std::uint64_t elapsed = 0;
  std::uint64_t duration = 0;
  double volume = 1.0;
  std::uint32_t sel = 0;  // 1-based row of the armed card, 0 for none
  std::uint32_t carts = 0;
  bool playing = false;
  std::optional<std::string> file_path;  // the armed card's file, for its colour tag
};

// The entry of the list at 0-based place `index`.
FaderEntry fader_list_entries(const core::Column& column, std::size_t index, const core::Board& board,
                              const core::Selection& selection, const std::map<std::string, LiveCart>& live_carts,
                              const std::map<std::string, float>& list_volumes);

// The same, given the list's cards in position order.
FaderEntry fader_list_entry(const core::Column& column, std::size_t index, const std::vector<const core::Card*>& cards,
                            const core::Selection& selection, const std::map<std::string, LiveCart>& live_carts,
                            const std::map<std::string, float>& list_volumes);

// Sets what a list's live cart (none when nothing of the list is on air)
// and its volume give the entry: on-air state, meters, and the armed card's
// times while it plays.
void apply_live_state(FaderEntry& entry, const LiveCart* live, float volume);

// The float as the double its shortest decimal text reads back as (0.1f
// gives 0.1, not 0.10000000149011612).
double f32_to_json_number(float value);

// The fader leaf in dB: -160.0 for a volume of 0.00001 or less, else
// 20 log10(volume) at most +20, rounded to one decimal.
double fader_db(double volume);

// [r, g, b] of "#rrggbb" or "rrggbb"; [0, 0, 0] for any other text.
std::array<int, 3> colour_components(std::string_view colour);

// The tree's leaves of each entry, in wire form (meters and the fader in dB
// rounded to one decimal, the colour as its components).
FaderRows fader_rows(std::vector<FaderEntry> entries);

}  // namespace keltro::remote
