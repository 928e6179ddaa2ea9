#pragma once
// The fader tree served under /audio/mixers/0/faders as flat rows, one per
// fader with its leaves already in their wire form, so a push compares
// rows field by field and writes the update text straight from them: the
// tree is built as nlohmann JSON only when a request reads it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/api/api_protocol.h"

namespace keltro::remote {

// The leaf "_cart": the armed card.
struct FaderCartLeaf {
  std::string artist;
  std::uint64_t duration = 0;
  std::uint64_t elapsed = 0;
  std::string label;
  bool operator==(const FaderCartLeaf&) const = default;
};

// The leaves of fader n (1-based place in the rows). Numbers compare with
// ==, as JSON numbers do: 0.0 equals -0.0 and a NaN (written as null)
// never equals itself.
struct FaderRow {
  std::optional<FaderCartLeaf> cart;  // "_cart": null without an armed card
  std::uint64_t carts = 0;            // "_carts"
  std::array<int, 3> colour{};        // "_colour"
  double volume = 1.0;                // "_volume"
  double fader = 0.0;                 // "fader" (dB)
  std::string label;                  // "label"
  std::array<double, 2> meter{};      // "meter": {"_input": [l, r]}
  bool on = false;                    // "on"
  std::uint64_t sel = 0;              // "sel"
  // "id" is the row's place.
};

using FaderRows = std::vector<FaderRow>;

// The leaves in their key order.
enum class FaderLeaf : std::uint8_t { cart, carts, colour, volume, fader, id, label, meter, on, sel };
inline constexpr std::size_t kFaderLeafCount = 10;

std::string_view fader_leaf_name(FaderLeaf leaf);

// A changed leaf of fader `fader` (1-based).
struct FaderLeafChange {
  std::uint32_t fader = 0;
  FaderLeaf leaf = FaderLeaf::cart;
};

// The tree: member "n" per row with its ten leaves.
nlohmann::json fader_rows_json(const FaderRows& rows);

// The leaves of `rows` that differ from `pushed` (every leaf of a fader
// `pushed` does not have), in the tree's order: members by key text ("1",
// "10", "11", ..., "2"), leaves by name. A fader only `pushed` has gives
// nothing.
std::vector<FaderLeafChange> changed_fader_leaves(const FaderRows& rows, const FaderRows& pushed);

// Replaces `out` by the path of the change ("/audio/mixers/0/faders/3/on").
void fader_leaf_path(std::string& out, const FaderLeafChange& change);

// {"method":"update","payload":...} with the changes (in tree order) nested
// under their paths, the same text update_message(nest_paths(...)) gives.
std::string fader_update_message(const FaderRows& rows, const std::vector<FaderLeafChange>& changes);

}  // namespace keltro::remote
