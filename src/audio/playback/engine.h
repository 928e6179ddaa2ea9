#pragma once
// An AudioEngine plays carts on one output device: it starts carts from the
// pre-loaded heads of their files or by decoding them, stops them, fades them
// out, reports their status and applies the list level as its master gain.
// The mixer runs on the output stream's render thread; one refill thread per
// cart whose file is not yet fully decoded extends its audio. The engine's
// audio thread holds the stream for the engine's whole life. Log target
// "keltro_audio::engine".
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/playback/audio_thread.h"
#include "audio/output/output_host.h"
#include "audio/playback/player.h"
#include "audio/playback/preload_cache.h"

namespace keltro::audio {

// One row of an engine's status poll.
struct PlayerStatus {
  std::string id;
  std::string state;  // "playing" or "stopped"
  std::uint64_t elapsed_ms = 0;
  std::uint64_t duration_ms = 0;
  float level_l = kLevelFloorDb;
  float level_r = kLevelFloorDb;

  bool operator==(const PlayerStatus&) const = default;
};

// The requested device was not found and the system default was opened.
struct DeviceFallback {
  std::string requested;  // empty when nothing was requested
  std::string opened;     // the opened device's display name

  bool operator==(const DeviceFallback&) const = default;
};

// How much of a cold head (decoded by the play, not pre-loaded) is converted
// to the output rate before the cart's first sample; the refill converts the
// rest at once, well within this lead.
inline constexpr double kColdStartSeconds = 1.0;

class AudioEngine {
 public:
  // Opens the device on a new audio thread and waits for it to report. The
  // engine takes part in `budget` (the process default when null).
  static Result<std::shared_ptr<AudioEngine>> start(std::shared_ptr<OutputHost> host,
                                                    std::optional<std::string> device_id,
                                                    std::size_t max_players,
                                                    std::shared_ptr<PreloadBudget> budget = nullptr);

  // Stops every cart, empties the map and ends the audio thread, which
  // releases the stream within 200 ms.
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // True when started; false when a stop reached this engine while the file
  // was being prepared (nothing started).
  Result<bool> play(const std::string& cart_id, const std::string& path, std::uint64_t duration_ms,
                    double initial_secs, bool autocue, float threshold_db);
  Status preload(const std::string& path, double initial_secs, bool autocue, float threshold_db);
  std::size_t evict_preloads(const std::vector<std::string>& paths);
  // A stop takes the cart off at once; its sample memory waits for
  // free_retired(), so that a stop never waits for the memory to go back to
  // the system.
  void stop(const std::string& cart_id);
  std::vector<std::string> stop_all();
  bool fade_out(const std::string& cart_id, float db_per_second);
  // Takes ended carts off, for free_retired() to free.
  std::vector<PlayerStatus> status();
  // Frees the players of carts stopped or ended so far. The status pump
  // calls it with no playout lock held.
  void free_retired();
  bool is_loaded(const std::string& cart_id);
  // No cart is playing (none loaded, or every one has ended).
  bool idle();
  // No cart is loaded at all: every one that ended has been reported by a
  // status poll.
  bool holds_no_carts();
  void set_master_gain(float gain);
  float master_gain() const { return master_gain_->load(); }
  std::optional<DeviceFallback> device_fallback() const;
  // The audio callback's own measurements so far.
  RenderFigures render_figures() const;
  // Underruns the sound system reported for the stream so far.
  std::uint64_t underruns() const;
  // Changes the stream rendered again too late to be heard whole so far
  // (OutputStream::late_rewrites).
  std::uint64_t late_rewrites() const;
  // The output stream failed (its device went away): nothing this engine
  // plays is heard any more.
  bool stream_failed() const;

  const OutputInfo& output() const { return output_; }

  // For tests: the shared state the mixer and the refill threads see.
  const SharedPlayers& players() const { return players_; }
  const std::shared_ptr<PreloadCache>& preloads() const { return preloads_; }
  std::uint64_t stop_epoch() const { return stop_epoch_.load(); }

 private:
  AudioEngine(std::unique_ptr<KeepAlive> keep_alive, OutputInfo output,
              std::optional<std::string> requested, SharedPlayers players,
              std::shared_ptr<PreloadCache> preloads, SharedMasterGain master_gain,
              SharedStreamHealth health, std::size_t max_players);

  std::unique_ptr<KeepAlive> keep_alive_;
  OutputInfo output_;
  std::optional<std::string> requested_device_;
  // Players whose carts were stopped, waiting for status() to free them.
  void retire(std::vector<PlayerMap::node_type> players);
  // Tells the running stream that what the mixer renders has changed.
  void prompt_stream();

  SharedPlayers players_;
  std::mutex retired_mutex_;
  std::vector<PlayerMap::node_type> retired_;
  std::shared_ptr<PreloadCache> preloads_;
  SharedMasterGain master_gain_;
  SharedStreamHealth health_;
  std::size_t max_players_;
  std::atomic<std::uint64_t> play_counter_{0};
  std::atomic<std::uint64_t> stop_epoch_{0};
};

}  // namespace keltro::audio
