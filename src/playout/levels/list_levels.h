#pragma once
// List levels: each list's volume (its engine's master gain, stored when
// persistent) with a sequence number that orders the changes, and the
// on-screen fader holds that keep remote level writes off a fader being
// moved.
//
// Locks. The volume lock ("volume") guards the sequence number and is held
// for a whole change, so that changes apply, store and number in one order;
// it comes before the list engines' settings and map locks. A persistent
// change is put in force in memory under it; the write of settings.json
// follows on the settings store's writer, with no playout lock held. The
// fader-hold lock ("fader hold") is a leaf. The Volume event goes out after
// the volume lock is released.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "playout/engines/list_engines.h"
#include "playout/playout_event.h"

namespace keltro::playout {

// The answer to a list volume change: the gain applied and its sequence number.
struct VolumeResult {
  float volume = 1.0f;
  std::uint64_t seq = 0;
};

// The last on-screen move of a list's fader.
struct FaderHold {
  std::chrono::steady_clock::time_point moved_at;
  bool dragging = false;
};

class ListLevels {
 public:
  ListLevels(const ListLevels&) = delete;
  ListLevels& operator=(const ListLevels&) = delete;

  // A change from the screen: records the fader move (a drag while not
  // persistent), then applies the volume.
  core::Result<VolumeResult> set_list_volume(const std::string& list_id, float volume, bool persist,
                                             const PlayoutEventSink& sink);
  // Applies (and when persistent stores) the list's volume and reports it.
  core::Result<VolumeResult> apply_list_volume(const std::string& list_id, float volume, bool persist,
                                               const PlayoutEventSink& sink);
  bool fader_held(const std::string& list_id);
  bool fader_moved_since(const std::string& list_id, std::chrono::steady_clock::time_point instant);

 protected:
  // The sequence starts at the clock's Unix time in milliseconds times 1000.
  ListLevels(ListEngines& lists, std::shared_ptr<const core::Clock> clock);
  ~ListLevels() = default;

 private:
  ListEngines& lists_;
  std::shared_ptr<const core::Clock> clock_;
  core::PoisonableMutex<std::uint64_t> volume_seq_;
  core::PoisonableMutex<std::map<std::string, FaderHold>> fader_holds_{"fader hold"};
};

}  // namespace keltro::playout
