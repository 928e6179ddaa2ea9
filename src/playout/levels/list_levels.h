#pragma once
// List levels: each list's volume (its engine's master gain, stored when
// persistent) with a sequence number that orders the changes, and the
// on-screen fader holds that keep remote level writes off a fader being
// moved.
//
// A persistent change is stored first: it is handed to the settings store's
// writer, and only once settings.json holds it is the gain applied, the
// sequence number advanced and Volume sent; a write that fails is answered
// and nothing is applied or sent. A stored level comes at the end of a drag
// whose gain is already in force, so the sound does not wait for the file,
// and nothing else does: a drag, a remote level, a play and every other
// list go on while the write runs. A level moved after the store was asked
// for stays in force (the store does not put its older gain back).
//
// Locks. The volume lock ("volume") guards the sequence number and each
// list's last level change, and is held while one change applies and
// numbers itself; it comes before the list engines' settings and map locks,
// and after the settings store's write lock (a stored level is applied by
// the store's writer). It is never held across the file. The fader-hold lock
// ("fader hold") is a leaf. The Volume event goes out after the volume lock
// is released.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  // Applies (and when persistent first stores) the list's volume and
  // reports it. A persistent change waits for its write: never call it on
  // the event loop.
  core::Result<VolumeResult> apply_list_volume(const std::string& list_id, float volume, bool persist,
                                               const PlayoutEventSink& sink);
  // A persistent change that does not wait: stored, applied and reported on
  // the settings store's writer, which then tells `done` the outcome. The
  // caller keeps the playout alive until `done` has run.
  using VolumeStored = std::move_only_function<void(core::Result<VolumeResult> stored)>;
  void store_list_volume(const std::string& list_id, float volume, const PlayoutEventSink& sink,
                         VolumeStored done);
  bool fader_held(const std::string& list_id);
  bool fader_moved_since(const std::string& list_id, std::chrono::steady_clock::time_point instant);

 protected:
  // The sequence starts at the clock's Unix time in milliseconds times 1000.
  ListLevels(ListEngines& lists, std::shared_ptr<const core::Clock> clock);
  ~ListLevels() = default;

 private:
  struct Levels {
    std::uint64_t seq = 0;
    // List id -> the sequence number of its last level change that was not
    // a stored one.
    std::map<std::string, std::uint64_t> moved;
  };

  // The sequence number now; the start of a persistent change.
  core::Result<std::uint64_t> current_seq();
  // The change of a list's level that every stored level needs in memory.
  static AudioSettingsStore::Change stored_volume(const std::string& list_id, float gain);
  // Applies and reports a level; `stored_since` is given for a stored one:
  // the sequence number when it was asked for (a later move keeps its gain).
  core::Result<VolumeResult> apply_gain(const std::string& list_id, float gain,
                                        std::optional<std::uint64_t> stored_since, const PlayoutEventSink& sink);

  ListEngines& lists_;
  std::shared_ptr<const core::Clock> clock_;
  core::PoisonableMutex<Levels> volume_seq_;
  core::PoisonableMutex<std::map<std::string, FaderHold>> fader_holds_{"fader hold"};
};

}  // namespace keltro::playout
