/*
 * Turns fader rows into what the API sends: a JSON tree for a read, or an update text with just
 * the changed leaves. For a push, changed_fader_leaves lists pairs of fader and leaf in member
 * order, fader_leaf_path gives the path to test against a subscription, and fader_update_message
 * nests the pairs into one text. That order matters, because the writer opens a fader's object
 * when the number changes and cannot go back to it. Fader n is found in row n - 1.
 */
#include "remote/api/fader_rows.h"

#include <charconv>

#include "core/platform/json_writer.h"

namespace keltro::remote {
namespace {

// Indexed by FaderLeaf, so the order here and in the enum must match. It is also the byte order of
// the names, with "_" before the lower-case letters, which the end hints in fader_rows_json rely
// on.
constexpr std::array<std::string_view, kFaderLeafCount> kLeafNames = {
    "_cart", "_carts", "_colour", "_volume", "fader", "id", "label", "meter", "on", "sel"};

// Calls visit(n) for n = 1..count in the order of their decimal texts ("1",
// "10", "100", "11", ..., "2"): the order of an object's members.
template <class Visit>
void in_key_order(std::uint64_t count, std::uint64_t from, Visit& visit) {
  // One call covers up to ten numbers that share their leading digits. With count 12 it visits 1,
  // descends to 10, 11 and 12, then goes on with 2 to 9.
  for (std::uint64_t n = from; n < from + 10 && n <= count; ++n) {
    // Zero is no fader, and descending from it would start at 0 again without end.
    if (n == 0) continue;
    visit(static_cast<std::uint32_t>(n));
    // Tests whether n * 10 is still in range; with count 12 only 1 descends.
    if (n <= count / 10) in_key_order(count, n * 10, visit);
  }
}

template <class Visit>
void each_fader_in_key_order(std::size_t count, Visit visit) {
  in_key_order(count, 0, visit);
}

bool same_leaf(const FaderRow& a, const FaderRow& b, FaderLeaf leaf) {
  switch (leaf) {
    case FaderLeaf::cart: return a.cart == b.cart;
    case FaderLeaf::carts: return a.carts == b.carts;
    case FaderLeaf::colour: return a.colour == b.colour;
    case FaderLeaf::volume: return a.volume == b.volume;
    case FaderLeaf::fader: return a.fader == b.fader;
    case FaderLeaf::id: return true;  // the row's place
    case FaderLeaf::label: return a.label == b.label;
    case FaderLeaf::meter: return a.meter == b.meter;
    case FaderLeaf::on: return a.on == b.on;
    case FaderLeaf::sel: return a.sel == b.sel;
  }
  return false;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters, sign included. to_chars writes no terminating
  // zero, so the length comes from the returned pointer.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Each leaf needs the same shape here as in fader_rows_json, or an update would disagree with the
// tree a client has read.
void write_leaf(core::JsonWriter& out, const FaderRow& row, std::uint32_t fader, FaderLeaf leaf) {
  switch (leaf) {
    case FaderLeaf::cart:
      if (!row.cart) {
        out.null();
        return;
      }
      out.begin_object()
          .key("artist").string(row.cart->artist)
          .key("duration").unsigned_integer(row.cart->duration)
          .key("elapsed").unsigned_integer(row.cart->elapsed)
          .key("label").string(row.cart->label)
          .end_object();
      return;
    case FaderLeaf::carts:
      out.unsigned_integer(row.carts);
      return;
    case FaderLeaf::colour:
      out.begin_array().integer(row.colour[0]).integer(row.colour[1]).integer(row.colour[2]).end_array();
      return;
    case FaderLeaf::volume:
      out.number(row.volume);
      return;
    case FaderLeaf::fader:
      out.number(row.fader);
      return;
    case FaderLeaf::id:
      out.unsigned_integer(fader);
      return;
    case FaderLeaf::label:
      out.string(row.label);
      return;
    case FaderLeaf::meter:
      out.begin_object().key("_input").begin_array().number(row.meter[0]).number(row.meter[1]).end_array().end_object();
      return;
    case FaderLeaf::on:
      out.boolean(row.on);
      return;
    case FaderLeaf::sel:
      out.unsigned_integer(row.sel);
      return;
  }
}

}  // namespace

std::string_view fader_leaf_name(FaderLeaf leaf) { return kLeafNames[static_cast<std::size_t>(leaf)]; }

nlohmann::json fader_rows_json(const FaderRows& rows) {
  // Built straight into the objects' maps, each member placed at the end in
  // key order.
  using Object = nlohmann::json::object_t;
  Object tree;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FaderRow& row = rows[i];
    nlohmann::json cart = nullptr;
    if (row.cart) {
      Object fields;
      fields.emplace_hint(fields.end(), "artist", row.cart->artist);
      fields.emplace_hint(fields.end(), "duration", row.cart->duration);
      fields.emplace_hint(fields.end(), "elapsed", row.cart->elapsed);
      fields.emplace_hint(fields.end(), "label", row.cart->label);
      cart = std::move(fields);
    }
    const auto id = static_cast<std::uint64_t>(i + 1);
    Object meter;
    meter.emplace_hint(meter.end(), "_input", nlohmann::json::array_t{row.meter[0], row.meter[1]});
    Object leaves;
    leaves.emplace_hint(leaves.end(), "_cart", std::move(cart));
    leaves.emplace_hint(leaves.end(), "_carts", row.carts);
    leaves.emplace_hint(leaves.end(), "_colour", nlohmann::json::array_t{row.colour[0], row.colour[1], row.colour[2]});
    leaves.emplace_hint(leaves.end(), "_volume", row.volume);
    leaves.emplace_hint(leaves.end(), "fader", row.fader);
    leaves.emplace_hint(leaves.end(), "id", id);
    leaves.emplace_hint(leaves.end(), "label", row.label);
    leaves.emplace_hint(leaves.end(), "meter", std::move(meter));
    leaves.emplace_hint(leaves.end(), "on", row.on);
    leaves.emplace_hint(leaves.end(), "sel", row.sel);
    // No end hint here: the ids arrive in numeric order, but the map sorts them as text, "10"
    // before "2".
    tree.emplace(std::to_string(id), std::move(leaves));
  }
  return tree;
}

std::vector<FaderLeafChange> changed_fader_leaves(const FaderRows& rows, const FaderRows& pushed) {
  std::vector<FaderLeafChange> changes;
  each_fader_in_key_order(rows.size(), [&](std::uint32_t fader) {
    const FaderRow& row = rows[fader - 1];
    // A fader beyond the pushed rows has no old row, so all its leaves are reported. With two
    // pushed rows and three new ones, fader 3 gives ten changes, faders 1 and 2 only their
    // differences.
    const FaderRow* old_row = fader <= pushed.size() ? &pushed[fader - 1] : nullptr;
    for (std::size_t i = 0; i < kFaderLeafCount; ++i) {
      const auto leaf = static_cast<FaderLeaf>(i);
      if (old_row != nullptr && same_leaf(row, *old_row, leaf)) continue;
      changes.push_back({fader, leaf});
    }
  });
  return changes;
}

void fader_leaf_path(std::string& out, const FaderLeafChange& change) {
  out.assign(kFadersPath);
  out += '/';
  append_integer(out, change.fader);
  out += '/';
  out += fader_leaf_name(change.leaf);
}

std::string fader_update_message(const FaderRows& rows, const std::vector<FaderLeafChange>& changes) {
  core::JsonWriter out(128 + changes.size() * 48);
  // The faders' path is /audio/mixers/0/faders: four objects open above the
  // members, and the message's own.
  out.begin_object().key("method").string("update").key("payload").begin_object();
  out.key("audio").begin_object().key("mixers").begin_object().key("0").begin_object().key("faders").begin_object();
  std::uint32_t open = 0;  // the fader whose object is open
  std::string name;
  for (const auto& change : changes) {
    // The changes of one fader must be adjacent, or its key would appear twice in the object. The
    // leaves 1/on, 1/sel and 10/on give a member "1" with two leaves, then "10" with one.
    if (change.fader != open) {
      if (open != 0) out.end_object();
      name.clear();
      append_integer(name, change.fader);
      out.key(name).begin_object();
      open = change.fader;
    }
    out.key(fader_leaf_name(change.leaf));
    // The changes must have been computed from these same rows, since the fader number is used
    // directly as an index.
    write_leaf(out, rows[change.fader - 1], change.fader, change.leaf);
  }
  // No later change closes the last fader's object, so it is closed here; an empty list has opened
  // none.
  if (open != 0) out.end_object();
  out.end_object().end_object().end_object().end_object().end_object().end_object();
  return out.take();
}

}  // namespace keltro::remote
