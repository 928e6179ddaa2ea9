#pragma once
// The one playout state of the process, made of three parts, each with its
// own header and lock rules:
//   - the list engines (engines/list_engines.h): one audio engine per list on
//     the list's own output device, device changes, the status pass;
//   - cart control (carts/cart_control.h): plays, pre-loads, stops and fades,
//     the carts being started, the autocue settings in force;
//   - list levels (levels/list_levels.h): list volumes with their sequence
//     numbers, the on-screen fader holds.
//
// Lock order across the parts, never reversed: volume lock, build lock (one
// per list), settings lock, audio state lock. The fader-hold, starting and
// autocue locks are leaves, and so are the report and leaving locks. The
// event sink is called under the report lock and a build lock: it never
// blocks. No playout lock is held across a read or write of settings.json:
// the audio settings live in memory (audio_settings_store.h).
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/output/output_host.h"
#include "core/platform/clock.h"
#include "core/platform/result.h"
#include "playout/audio_settings.h"
#include "playout/carts/cart_control.h"
#include "playout/engines/list_engines.h"
#include "playout/levels/list_levels.h"
#include "playout/playout_event.h"

namespace keltro::playout {

class PlayoutState : public std::enable_shared_from_this<PlayoutState>,
                     public ListEngines,
                     public CartControl,
                     public ListLevels {
 public:
  // Opens no device and starts no thread; reads the "autocue" section.
  static std::shared_ptr<PlayoutState> create(std::shared_ptr<audio::OutputHost> host,
                                              std::shared_ptr<const core::Clock> clock = core::system_clock());
  static std::shared_ptr<PlayoutState> create(EngineStarter start_engine,
                                              std::shared_ptr<const core::Clock> clock = core::system_clock());

  PlayoutState(const PlayoutState&) = delete;
  PlayoutState& operator=(const PlayoutState&) = delete;

 private:
  PlayoutState(EngineStarter start_engine, std::shared_ptr<const core::Clock> clock);
};

// The pump's body: sleeps 75 ms, reports, repeats. Returns only when `stop`
// is given and becomes true.
void status_pump_loop(const std::shared_ptr<PlayoutState>& state, const PlayoutEventSink& sink,
                      const std::atomic<bool>* stop = nullptr);

// Moves the old board-wide device onto every given list without a device of
// its own; answers how many lists got it. Stored first and then in force: a
// write that fails is answered and changes nothing. Waits for the write.
core::Result<std::uint64_t> adopt_legacy_playout_default(AudioSettingsStore& settings,
                                                         const std::vector<std::string>& list_ids);

}  // namespace keltro::playout
