#pragma once
// Cart control: carts played, pre-loaded, stopped, faded and stopped all on
// their lists' engines, the carts still being started, and the autocue
// settings in force for the next play.
//
// Locks. The starting lock ("starting") guards the count of starts in
// progress per cart and of the stops that reached them and the autocue lock guards the autocue settings; both
// are leaves, held only to read or change their value. A start never holds a
// lock while its file is decoded. Stopped reports go out under the list
// engines' report lock, so that no "playing" row of a status pass follows a
// cart's "stopped"; the event sink runs under it and never blocks.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "playout/audio_settings.h"
#include "playout/engines/list_engines.h"
#include "playout/playout_event.h"

namespace keltro::playout {

class CartControl {
 public:
  CartControl(const CartControl&) = delete;
  CartControl& operator=(const CartControl&) = delete;

  core::Status cart_play(const std::string& cart_id, const std::string& list_id, const std::string& path,
                         std::uint64_t duration_ms, const PlayoutEventSink& sink);
  core::Status preload_track(const std::string& list_id, const std::string& path,
                             const PlayoutEventSink& sink);
  core::Status cart_stop(const std::string& cart_id, const PlayoutEventSink& sink);
  core::Status cart_fade(const std::string& cart_id, float db_per_second, const PlayoutEventSink& sink);
  core::Status cart_stop_all(const PlayoutEventSink& sink);
  core::Status drop_preloaded_tracks(const std::vector<std::string>& paths);
  // The ids that were on air, in the given order; never fails.
  std::vector<std::string> stop_carts(const std::vector<std::string>& cart_ids, const PlayoutEventSink& sink);
  bool is_cart_starting(const std::string& cart_id);
  bool is_cart_busy(const std::string& cart_id);

  // The threshold in dB while autocue is on, else nothing.
  std::optional<float> autocue_threshold();
  core::Result<AutocueSettings> autocue_settings();
  core::Status set_autocue_settings(const AutocueSettings& settings);

 protected:
  // Reads the "autocue" section.
  explicit CartControl(ListEngines& lists);
  ~CartControl() = default;

 private:
  // Counts a stop against carts being started: the one given, or all.
  void note_stop_of_starting(const std::string* cart_id);

  ListEngines& lists_;
  // Carts being started: how many plays of each run, and how many stops
  // reached it meanwhile (a start that a stop overtook does not go on air).
  struct StartingCart {
    std::uint64_t plays = 0;
    std::uint64_t stops = 0;
  };
  core::PoisonableMutex<std::map<std::string, StartingCart>> starting_{"starting"};
  core::PoisonableMutex<AutocueSettings> autocue_;
};

}  // namespace keltro::playout
