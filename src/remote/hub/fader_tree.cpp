/*
 * Turns a list, its cards, the selection and the live carts into a FaderEntry, and entries into
 * rows. fader_list_entry fills what comes from the board first and then hands over to
 * apply_live_state, which can also be run later on a stored idle entry with the same result.
 * fader_rows consumes the entries and does the rounding and the conversion to dB, so entries keep
 * linear volumes and unrounded meters.
 */
#include "remote/hub/fader_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "remote/hub/control_hub.h"

namespace keltro::remote {
namespace {

double rounded_tenth(double value) { return std::round(value * 10.0) / 10.0; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

double f32_to_json_number(float value) {
  // Runs for every meter of every push: formatted and read back on the stack.
  char text[32];
  // format_to_n writes no terminator and reports the untruncated size, hence the end pointer
  // limited to the buffer.
  const auto written = fmt::format_to_n(text, sizeof text, "{}", value);
  const auto* end = text + std::min(written.size, sizeof text);
  double read = 0.0;
  if (std::from_chars(text, end, read).ec != std::errc()) return static_cast<double>(value);
  return read;
}

double fader_db(double volume) {
  // Written as a negated test so that NaN also gives -160. A volume of 0.5 gives -6.0206, rounded
  // to -6.0, and 4.0 gives 12.0.
  if (!(volume > 0.00001)) return -160.0;
  return rounded_tenth(std::min(20.0 * std::log10(volume), 20.0));
}

std::array<int, 3> colour_components(std::string_view colour) {
  if (colour.starts_with('#')) colour.remove_prefix(1);
  if (colour.size() != 6) return {0, 0, 0};
  std::array<int, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    int high = hex_digit(colour[2 * i]);
    int low = hex_digit(colour[2 * i + 1]);
    // One bad digit discards the whole colour, not just its component; "#f97316" passes and gives
    // 249, 115 and 22.
    if (high < 0 || low < 0) return {0, 0, 0};
    rgb[i] = high * 16 + low;
  }
  return rgb;
}

FaderEntry fader_list_entries(const core::Column& column, std::size_t index, const core::Board& board,
                              const core::Selection& selection, const std::map<std::string, LiveCart>& live_carts,
                              const std::map<std::string, float>& list_volumes) {
  return fader_list_entry(column, index, core::cards_in_column(board, column.id), selection, live_carts, list_volumes);
}

FaderEntry fader_list_entry(const core::Column& column, std::size_t index, const std::vector<const core::Card*>& cards,
                            const core::Selection& selection, const std::map<std::string, LiveCart>& live_carts,
                            const std::map<std::string, float>& list_volumes) {
  FaderEntry entry;
  entry.carts = static_cast<std::uint32_t>(cards.size());
  entry.name = column.name;
  // Lists past the eighth start the default colours again: index 9 takes the second one,
  // "#f97316".
  entry.colour = column.color ? *column.color : std::string(DEFAULT_LIST_COLOURS[index % DEFAULT_LIST_COLOURS.size()]);

  const core::Card* armed = nullptr;
  // A selection naming a card that is not in this list leaves armed null and sel 0, so the entry
  // has no armed cart.
  if (auto chosen = selection.find(column.id); chosen != selection.end()) {
    for (std::size_t row = 0; row < cards.size(); ++row) {
      if (cards[row]->id == chosen->second) {
        armed = cards[row];
        entry.sel = static_cast<std::uint32_t>(row + 1);
        break;
      }
    }
  }
  if (armed) {
    entry.cart_label = armed->label;
    entry.cart_artist = armed->artist;
    entry.duration = armed->durationMs;
    entry.file_path = armed->filePath;
  }
  const LiveCart* live = nullptr;
  for (const core::Card* card : cards) {
    if (auto found = live_carts.find(card->id); found != live_carts.end()) {
      live = &found->second;
      break;
    }
  }
  auto volume = list_volumes.find(column.id);
  apply_live_state(entry, live, volume == list_volumes.end() ? 1.0f : volume->second);
  return entry;
}

// A null live resets nothing but playing, so the entry passed must not carry the meters or times
// of an earlier cart.
void apply_live_state(FaderEntry& entry, const LiveCart* live, float volume) {
  entry.playing = live != nullptr;
  if (live) {
    entry.level_l = f32_to_json_number(live->level_l);
    entry.level_r = f32_to_json_number(live->level_r);
    if (entry.cart_label) {
      entry.elapsed = live->position_ms;
      entry.duration = live->duration_ms;
    }
  }
  entry.volume = f32_to_json_number(volume);
}

FaderRows fader_rows(std::vector<FaderEntry> entries) {
  auto meter_side = [](const std::optional<double>& level) { return level ? rounded_tenth(*level) : -160.0; };
  FaderRows rows;
  rows.reserve(entries.size());
  for (FaderEntry& entry : entries) {
    FaderRow& row = rows.emplace_back();
    if (entry.cart_label) {
      // The strings are moved out of the entry, and the leaf is filled by position, with duration
      // ahead of elapsed.
      row.cart = FaderCartLeaf{std::move(entry.cart_artist), entry.duration, entry.elapsed, std::move(*entry.cart_label)};
    }
    row.carts = entry.carts;
    row.colour = colour_components(entry.colour);
    row.volume = entry.volume;
    row.fader = fader_db(entry.volume);
    row.label = std::move(entry.name);
    row.meter = {meter_side(entry.level_l), meter_side(entry.level_r)};
    row.on = entry.playing;
    row.sel = entry.sel;
  }
  return rows;
}

}  // namespace keltro::remote
