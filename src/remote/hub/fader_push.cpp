// The hub's fader tree: the entries of every list, read from the board only
// when it changed, and their push to the Control API.

#include "remote/api/control_api.h"
#include "remote/hub/control_hub.h"
#include "remote/hub/fader_lists.h"

namespace keltro::remote {

std::vector<FaderEntry> ControlHub::fader_snapshot() {
  // The board's part: kept while the revision and the carts on air stay,
  // else read again (no hub lock held while the board is read).
  const auto revision = session_->board_revision();
  if (!revision) return {};
  std::map<std::string, LiveCart> carts;
  if (auto live = live_carts_.lock()) carts = **live;
  std::shared_ptr<const FaderLists> lists;
  {
    std::lock_guard lock(fader_lists_mutex_);
    lists = fader_lists_;
  }
  auto on_air = card_ids_on_air(carts);
  if (!lists || lists->revision != *revision || lists->on_air != on_air) {
    auto read = session_->read_snapshot([&](const core::BoardSnapshot& board, const core::Selection& selection) {
      return std::make_shared<const FaderLists>(read_fader_lists(board, selection, *revision, std::move(on_air)));
    });
    if (!read) return {};
    lists = std::move(*read);
    std::lock_guard lock(fader_lists_mutex_);
    fader_lists_ = lists;
  }

  // The live part: the carts' times and meters, the list volumes.
  const auto live = live_carts_of_lists(*lists, carts);
  std::vector<float> volumes(lists->ids.size(), 1.0f);
  if (auto levels = list_volumes_.lock()) {
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      if (auto found = (*levels)->find(lists->ids[i]); found != (*levels)->end()) volumes[i] = found->second;
    }
  }

  auto entries = live_fader_entries(*lists, live, volumes);
  for (auto& entry : entries) {
    if (entry.file_path) {
      if (auto colour = file_colour(*entry.file_path)) entry.colour = *colour;
      entry.file_path.reset();
    }
  }
  return entries;
}

void ControlHub::push_faders() {
  if (!api_->is_running()) return;
  api_->publish_fader_rows(fader_rows(fader_snapshot()));
}

}  // namespace keltro::remote
