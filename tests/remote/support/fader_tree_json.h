#pragma once
// The fader tree of entries as one JSON value (member "n", 1-based, per
// entry), for tests that compare trees whole.

#include <vector>

#include <nlohmann/json.hpp>

#include "remote/api/fader_rows.h"
#include "remote/hub/fader_tree.h"

namespace keltro::remote {

inline nlohmann::json fader_tree_json(const std::vector<FaderEntry>& entries) {
  return fader_rows_json(fader_rows(entries));
}

}  // namespace keltro::remote
