#pragma once
// The list engines: one audio engine per list on the list's own output
// device, started on first use, re-routed when the list's device changes,
// dropped when its stream fails, closed once its list has left the board and
// none of its carts is on air, and the status pass that reports the carts of
// every engine. The audio settings (each list's device and stored volume)
// are held in memory (audio_settings_store.h): nothing here reads or waits
// for settings.json.
//
// Locks. Each list has a build lock ("audio build"): one engine start or
// device change of that list runs at a time, so that a device change waits
// for a start in progress on its list; a start on one list never waits for
// another list's device. The settings lock ("settings", in the settings
// store) orders changes of the audio settings in memory against the stored
// gain read back for a new engine; it is never held across the file. The
// map lock ("audio state") guards the engine map only: it is held to look
// up, insert or remove entries, never while an engine starts or a cart is
// stopped. Order: build, settings, map (the list levels' volume lock comes
// before all three; the settings store's write lock before the build lock
// and is never taken under a playout lock). The leaving lock (engines of
// lists that left the board) is a leaf taken after the map lock. The report
// lock is a leaf: it orders a status pass's rows of an engine against the
// stopped reports of the operations that stop carts, and the event sink
// runs under it and under a build lock (a fallback report), so the sink
// never blocks.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/playback/engine.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "playout/audio_settings.h"
#include "playout/audio_settings_store.h"
#include "playout/playout_event.h"

namespace keltro::playout {

// One list's engine entry.
struct ListEngine {
  std::string requested;  // the stored device text the engine was started for; "" = default
  std::string opened;     // the id of the device the engine really opened
  std::shared_ptr<audio::AudioEngine> engine;
};

// An existing entry serves a wanted device text when it equals the text the
// engine was started for, or the id of the device it opened.
bool list_engine_matches(const ListEngine& entry, const std::string& wanted);

// Starts an engine on a device (nothing = the system default) with room for
// the given number of carts.
using EngineStarter = std::function<core::Result<std::shared_ptr<audio::AudioEngine>>(
    std::optional<std::string> device, std::size_t max_players)>;

class ListEngines {
 public:
  ListEngines(const ListEngines&) = delete;
  ListEngines& operator=(const ListEngines&) = delete;

  // The list's engine, started on the list's stored device on first use.
  core::Result<std::shared_ptr<audio::AudioEngine>> list_engine(const std::string& list_id,
                                                                const PlayoutEventSink& sink);
  // Every engine in the map, for work without the map's lock.
  core::Result<std::vector<std::shared_ptr<audio::AudioEngine>>> engines_snapshot();
  // Replaces the list's stored device text by the device's id, unless the
  // entry changed meanwhile. Failures are only logged.
  void store_device_id(const std::string& list_id, const std::string& stored, const std::string& id);
  // Stores the list's device (nothing or "" = the system default), puts it
  // in force once stored, and closes every engine that no longer matches its
  // list's device; each cart so stopped is reported as stopped. A failed
  // write is answered and changes nothing.
  core::Status set_list_audio_device(const std::string& list_id, const std::optional<std::string>& device,
                                     const PlayoutEventSink& sink);
  // One pass of the status pump: every engine's status rows as CartStatus
  // events (engines whose stream failed are dropped first, and engines of
  // lists that left the board once nothing of theirs is on air).
  void report_status(const PlayoutEventSink& sink);
  // The lists now on the board: the engine of every other list leaves the
  // map and is closed by the status pass once none of its carts is on air
  // and no play holds it (each engine holds a stream on the sound server);
  // until then its carts are still stopped, faded and reported. A play or
  // pre-load for a list that has left uses that engine, or starts one that
  // is closed the same way. A list that is back on the board meanwhile gets
  // its engine back. Takes only short locks: it may run in a board event
  // sink.
  void keep_board_lists(const std::set<std::string>& list_ids);

  // The audio settings in force (each list's device and stored volume).
  AudioSettingsStore& audio_settings() { return settings_; }

 protected:
  explicit ListEngines(EngineStarter start_engine);
  ~ListEngines() = default;

  // Lets a list that fell back to the default return to its own device once
  // that is present again (set when the engines play on a host).
  void set_device_check(std::function<bool(const std::string& device)> device_present);

 private:
  // What the cart control and the list levels use of the engines.
  friend class CartControl;
  friend class ListLevels;

  using EngineMap = std::map<std::string, ListEngine>;
  using RetiredEngines = std::vector<std::pair<std::string, std::shared_ptr<audio::AudioEngine>>>;

  // The engine that serves the list's wanted device: its entry in the map,
  // or, for a list that left the board, an engine still closing; never
  // `stale`.
  std::shared_ptr<audio::AudioEngine> serving_engine(const std::string& list_id, const std::string& wanted,
                                                     const std::shared_ptr<audio::AudioEngine>& stale);
  // The list's build lock.
  std::shared_ptr<core::PoisonableMutex<>> build_lock(const std::string& list_id);
  // Under the list's build lock: find or start the list's engine. `replaced` receives
  // an engine that the new one took the place of.
  // `stale` is an entry's engine that must not serve any more.
  core::Result<std::shared_ptr<audio::AudioEngine>> start_list_engine(
      const std::string& list_id, const PlayoutEventSink& sink, const std::shared_ptr<audio::AudioEngine>& stale,
      std::shared_ptr<audio::AudioEngine>& replaced);
  // Whether the engine is still in the map or closing there after its list
  // left the board, so that the status pass reports its carts (a poisoned
  // map counts as yes).
  bool is_current(const std::shared_ptr<audio::AudioEngine>& engine);
  // Whether the list left the board (and has not come back).
  bool has_left_board(const std::string& list_id);
  // Logs a cart stopped on an engine that no longer serves its list, with
  // the reason: the engine's stream failed, the list left the board, or the
  // list's device changed.
  static void log_taken_off(const std::string& list_id, const std::string& cart_id, bool stream_failed,
                            bool left_board);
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
  // The status rows of each engine as CartStatus events.
  void report_rows(const std::vector<std::shared_ptr<audio::AudioEngine>>& engines, const PlayoutEventSink& sink);
  // Sets the master gain of the list's engine, when it has one.
  void set_engine_gain(const std::string& list_id, float gain);
  // Sends the stopped report of a cart with the report lock held.
  void report_stopped(const std::string& cart_id, const PlayoutEventSink& sink);
  // Releases every engine of a list off the board that holds no cart (the
  // status pass has reported each one that ended) and that no play holds.
  void close_idle_leaving_engines(const PlayoutEventSink& sink);

  EngineStarter start_engine_;
  std::function<bool(const std::string& device)> device_present_;

  AudioSettingsStore settings_;
  // The build lock of each list; a leaf lock guards the map.
  std::mutex build_locks_mutex_;
  std::map<std::string, std::shared_ptr<core::PoisonableMutex<>>> build_locks_;
  core::PoisonableMutex<EngineMap> engines_{"audio state"};
  std::mutex reports_;
  // Engines of lists that left the board, still playing; a leaf lock, taken
  // after the map lock where both are held. It also guards the lists last
  // said to be on the board, and those that left it since.
  std::mutex leaving_mutex_;
  std::vector<std::pair<std::string, ListEngine>> leaving_;
  std::set<std::string> board_lists_;
  std::set<std::string> departed_;
};

}  // namespace keltro::playout
