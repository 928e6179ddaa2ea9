#pragma once
// The one playout state of the process: one audio engine per list on the
// list's own output device, the carts being started, the list-volume sequence
// and fader holds, and the autocue settings in force.
//
// Lock order, never reversed: volume lock, build lock, settings lock, audio
// state lock. The fader-hold, starting and autocue locks are leaves, and so is
// the report lock that orders a status pass's rows of an engine against the
// stopped reports of the operations that stop carts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/playback/engine.h"
#include "core/platform/clock.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "playout/audio_settings.h"
#include "playout/playout_event.h"

namespace keltro::playout {

// One list's engine entry.
struct ListEngine {
  std::string requested;  // the stored device text the engine was started for; "" = default
  std::string opened;     // the id of the device the engine really opened
  std::shared_ptr<audio::AudioEngine> engine;
};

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

// Starts an engine on a device (nothing = the system default) with room for
// the given number of carts.
using EngineStarter = std::function<core::Result<std::shared_ptr<audio::AudioEngine>>(
    std::optional<std::string> device, std::size_t max_players)>;

class PlayoutState : public std::enable_shared_from_this<PlayoutState> {
 public:
  // Opens no device and starts no thread; reads the "autocue" section.
  static std::shared_ptr<PlayoutState> create(std::shared_ptr<audio::OutputHost> host,
                                              std::shared_ptr<const core::Clock> clock = core::system_clock());
  static std::shared_ptr<PlayoutState> create(EngineStarter start_engine,
                                              std::shared_ptr<const core::Clock> clock = core::system_clock());

  PlayoutState(const PlayoutState&) = delete;
  PlayoutState& operator=(const PlayoutState&) = delete;

  // --- engines -------------------------------------------------------------
  // The list's engine, started on the list's stored device on first use.
  core::Result<std::shared_ptr<audio::AudioEngine>> list_engine(const std::string& list_id,
                                                                const PlayoutEventSink& sink);
  // Every engine in the map, for work without the map's lock.
  core::Result<std::vector<std::shared_ptr<audio::AudioEngine>>> engines_snapshot();
  // Replaces the list's stored device text by the device's id, unless the
  // entry changed meanwhile. Failures are only logged.
  void store_device_id(const std::string& list_id, const std::string& stored, const std::string& id);

  // --- carts ---------------------------------------------------------------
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

  // --- list volumes and fader holds -----------------------------------------
  core::Result<VolumeResult> set_list_volume(const std::string& list_id, float volume, bool persist,
                                             const PlayoutEventSink& sink);
  core::Result<VolumeResult> apply_list_volume(const std::string& list_id, float volume, bool persist,
                                               const PlayoutEventSink& sink);
  bool fader_held(const std::string& list_id);
  bool fader_moved_since(const std::string& list_id, std::chrono::steady_clock::time_point instant);

  // --- settings in force ------------------------------------------------------
  core::Result<AutocueSettings> autocue_settings();
  core::Status set_autocue_settings(const AutocueSettings& settings);
  // Stores the list's device (nothing or "" = the system default) and closes
  // every engine that no longer matches its list's device; each cart so
  // stopped is reported as stopped.
  core::Status set_list_audio_device(const std::string& list_id, const std::optional<std::string>& device,
                                     const PlayoutEventSink& sink);

  // --- status pump --------------------------------------------------------------
  // Starts the cart-status pump: a detached thread that every 75 ms sends one
  // CartStatus per cart of every engine. "failed to spawn thread" when the
  // thread cannot be created.
  static core::Status spawn_status_pump(std::shared_ptr<PlayoutState> state, PlayoutEventSink sink);
  // One pass of the pump: every engine's status rows as CartStatus events.
  void report_status(const PlayoutEventSink& sink);

 private:
  using EngineMap = std::map<std::string, ListEngine>;
  using RetiredEngines = std::vector<std::pair<std::string, std::shared_ptr<audio::AudioEngine>>>;

  PlayoutState(EngineStarter start_engine, std::shared_ptr<const core::Clock> clock);

  // Under the build lock: find or start the list's engine. `replaced` receives
  // an engine that the new one took the place of.
  // `stale` is an entry's engine that must not serve any more.
  core::Result<std::shared_ptr<audio::AudioEngine>> start_list_engine(
      const std::string& list_id, const PlayoutEventSink& sink, const std::shared_ptr<audio::AudioEngine>& stale,
      std::shared_ptr<audio::AudioEngine>& replaced);
  // Whether the engine is still in the map (a poisoned map counts as yes).
  bool is_current(const std::shared_ptr<audio::AudioEngine>& engine);
  // Stops every cart of engines that left the map and reports each one.
  void retire_engines(const RetiredEngines& engines, const PlayoutEventSink& sink);
  // Takes every engine whose output stream failed out of the map and retires
  // it, so that its carts end reported and the list's next play opens its
  // device again.
  void drop_failed_engines(const PlayoutEventSink& sink);
  // Removes every entry that no longer matches its list's stored device.
  static RetiredEngines reroute_lists(EngineMap& engines, const AudioSettings& settings);
  // Applies the stored gain to a newly inserted engine, ordered against
  // persistent volume changes by the settings lock.
  void reapply_stored_gain(const std::string& list_id, const std::shared_ptr<audio::AudioEngine>& engine);
  // Counts a stop against carts being started: the one given, or all.
  void note_stop_of_starting(const std::string* cart_id);
  // Sends the stopped report of a cart with the report lock held.
  void report_stopped(const std::string& cart_id, const PlayoutEventSink& sink);

  EngineStarter start_engine_;
  // Whether a device text names a device that is present now (set when the
  // state plays on a host): lets a list that fell back to the default return
  // to its own device.
  std::function<bool(const std::string& device)> device_present_;
  std::shared_ptr<const core::Clock> clock_;

  core::PoisonableMutex<std::uint64_t> volume_seq_;
  core::PoisonableMutex<EngineMap> engines_;
  core::PoisonableMutex<std::map<std::string, FaderHold>> fader_holds_;
  // Carts being started: how many plays of each run, and how many stops
  // reached it meanwhile (a start that a stop overtook does not go on air).
  struct StartingCart {
    std::uint64_t plays = 0;
    std::uint64_t stops = 0;
  };
  core::PoisonableMutex<std::map<std::string, StartingCart>> starting_;
  core::PoisonableMutex<AutocueSettings> autocue_;
  core::PoisonableMutex<> build_;
  core::PoisonableMutex<> settings_;
  // Orders a status pass's rows against the stopped reports of stop
  // operations, so that no stale "playing" follows a "stopped".
  std::mutex reports_;
};

// An existing entry serves a wanted device text when it equals the text the
// engine was started for, or the id of the device it opened.
bool list_engine_matches(const ListEngine& entry, const std::string& wanted);

// The pump's body: sleeps 75 ms, reports, repeats. Returns only when `stop`
// is given and becomes true.
void status_pump_loop(const std::shared_ptr<PlayoutState>& state, const PlayoutEventSink& sink,
                      const std::atomic<bool>* stop = nullptr);

// Moves the old board-wide device onto every given list without a device of
// its own; answers how many lists got it.
core::Result<std::uint64_t> adopt_legacy_playout_default(const std::vector<std::string>& list_ids);

}  // namespace keltro::playout
