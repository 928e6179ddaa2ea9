#include "audio/playback/engine.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "audio/decode/autocue.h"
#include "audio/playback/refill.h"
#include "audio/decode/resampler.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::audio {
namespace {

// Index entries reserved at a start beyond the blocks the cart's duration
// needs (a duration that is unknown or short of the file's own).
constexpr std::size_t kSpareBlocks = 32;

// Index entries for the head and the refill's pieces of a cart this long.
std::size_t blocks_for(std::uint64_t duration_ms) {
  const auto piece_ms = static_cast<std::uint64_t>(kRefillPieceSeconds * 1000);
  return 1 + static_cast<std::size_t>(duration_ms / piece_ms) + kSpareBlocks;
}

// A head at the output rate, and the resampler the refill carries on with.
struct OutputHead {
  std::vector<float> samples;
  std::optional<Resampler> resampler;
  // The decoded head from `unconverted_at` on, left for the refill to
  // convert before it decodes more.
  std::vector<float> unconverted;
  std::size_t unconverted_at = 0;
};

// Blocks from 128 KiB up (heads, refill pieces) are mapped on their own and
// given back to the system when freed, once per process. glibc otherwise
// raises its mmap threshold after such frees and keeps the memory of evicted
// pre-loads and ended carts in its heaps: a full board's pre-load then held
// up to a fifth more resident memory than the pre-load budget counts.
void return_large_blocks_to_system() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

// Converts a decoded head to the output rate. A head that is the whole file
// is flushed to its exact length; otherwise the resampler, holding the input
// left over, goes on to the refill. With `first_seconds` (and more of the
// file to come), only that much of the head is converted here: the rest stays
// in the head's own vector for the refill.
Result<OutputHead> to_output_rate(DecodedStart& start, std::uint32_t output_rate,
                                  std::optional<double> first_seconds = std::nullopt) {
  if (start.sample_rate == output_rate) return OutputHead{std::move(start.samples), std::nullopt, {}, 0};
  auto resampler = Resampler::create(start.sample_rate, output_rate);
  if (!resampler) return std::unexpected(resampler.error());
  std::span<const float> now(start.samples);
  if (first_seconds && start.decoder) {
    const auto first = 2 * static_cast<std::size_t>(*first_seconds * start.sample_rate);
    if (first < now.size()) now = now.first(first);
  }
  auto converted = resampler->process(now);
  if (!converted) return std::unexpected(converted.error());
  if (now.size() < start.samples.size()) {
    return OutputHead{std::move(*converted), std::move(*resampler), std::move(start.samples), now.size()};
  }
  std::vector<float>().swap(start.samples);
  if (!start.decoder) {
    auto tail = resampler->flush();
    if (!tail) return std::unexpected(tail.error());
    converted->insert(converted->end(), tail->begin(), tail->end());
    return OutputHead{std::move(*converted), std::nullopt, {}, 0};
  }
  return OutputHead{std::move(*converted), std::move(*resampler), {}, 0};
}

}  // namespace

AudioEngine::AudioEngine(std::unique_ptr<KeepAlive> keep_alive, OutputInfo output,
                         std::optional<std::string> requested, SharedPlayers players,
                         std::shared_ptr<PreloadCache> preloads, SharedMasterGain master_gain,
                         SharedStreamHealth health, std::size_t max_players)
    : keep_alive_(std::move(keep_alive)),
      output_(std::move(output)),
      requested_device_(std::move(requested)),
      players_(std::move(players)),
      preloads_(std::move(preloads)),
      master_gain_(std::move(master_gain)),
      health_(std::move(health)),
      max_players_(max_players) {}

Result<std::shared_ptr<AudioEngine>> AudioEngine::start(std::shared_ptr<OutputHost> host,
                                                        std::optional<std::string> device_id,
                                                        std::size_t max_players,
                                                        std::shared_ptr<PreloadBudget> budget) {
  raise_open_file_limit();
  return_large_blocks_to_system();
  if (!host) return core::fail("no audio output layer");
  if (!budget) budget = PreloadBudget::process_default();
  auto players = make_players();
  auto master = make_master_gain();
  auto keep_alive = std::make_unique<KeepAlive>();
  auto health = std::make_shared<StreamHealth>();

  AudioThreadStatus status;
  auto reported = status.get_future();
  auto spawned = core::start_detached(
      "keltro-audio", core::log_target::audio_engine,
      [host = std::move(host), status = std::move(status), receiver = keep_alive->receiver(), device_id, players,
       master, health]() mutable {
        audio_thread_main(std::move(host), std::move(status), std::move(receiver), std::move(device_id),
                          std::move(players), std::move(master), std::move(health));
      });
  if (!spawned) return core::fail("failed to spawn thread: {}", spawned.error());

  Result<OutputInfo> info = core::fail("audio thread exited before reporting status");
  try {
    info = reported.get();
  } catch (const std::future_error&) {
    // The thread ended without a message: the default text above.
  }
  if (!info) return std::unexpected(info.error());  // keep_alive closes on the way out

  return std::shared_ptr<AudioEngine>(new AudioEngine(std::move(keep_alive), std::move(*info),
                                                      std::move(device_id), std::move(players),
                                                      PreloadCache::create(std::move(budget)),
                                                      std::move(master), std::move(health),
                                                      max_players));
}

AudioEngine::~AudioEngine() {
  stop_epoch_.fetch_add(1);
  PlayerMap dropped;  // freed after the lock is released
  if (auto guard = players_->lock()) std::swap(dropped, **guard);
  free_retired();
  keep_alive_->close();
}

Result<bool> AudioEngine::play(const std::string& cart_id, const std::string& path,
                               std::uint64_t duration_ms, double initial_secs, bool autocue,
                               float threshold_db) {
  const std::uint64_t epoch = stop_epoch_.load();

  auto taken = preloads_->take(path);
  if (!taken) return std::unexpected(taken.error());

  std::optional<DecodedStart> start;
  std::optional<OutputHead> head;
  if (*taken) {
    if (auto* failed = std::get_if<std::string>(&**taken)) return std::unexpected(std::move(*failed));
    auto& ready = std::get<ReadyPreload>(**taken);
    if (preload_matches(ready, autocue, threshold_db)) {
      start = std::move(ready.start);
      if (ready.at_output_rate) {
        head = OutputHead{std::move(start->samples), std::move(ready.resampler), {}, 0};
      }
    }
    taken->reset();  // a mismatching entry is discarded
  }
  if (!start) {
    auto decoded = decode_for_play(path, initial_secs, autocue, threshold_db);
    if (!decoded) return std::unexpected(decoded.error());
    start = std::move(*decoded);
  }

  const std::uint32_t output_rate = output_.sample_rate;
  if (!head) {
    auto converted = to_output_rate(*start, output_rate, kColdStartSeconds);
    if (!converted) return std::unexpected(converted.error());
    head = std::move(*converted);
  }
  std::optional<Resampler> resampler = std::move(head->resampler);

  const std::uint64_t duration = duration_ms > start->lead_in_ms ? duration_ms - start->lead_in_ms : 0;
  const bool fully_loaded = !start->decoder.has_value();
  // The head is the first block; the refill appends its pieces into an index
  // reserved now, outside the engine lock.
  SampleBlocks samples;
  if (!fully_loaded) samples.reserve_blocks(blocks_for(duration));
  samples.append(std::move(head->samples));

  // The player is built in a map node of its own, outside the engine lock:
  // under it the node only changes maps.
  PlayerMap staged;
  staged.emplace(cart_id, Player{});
  PlayerMap::node_type node = staged.extract(staged.begin());
  Player& player = node.mapped();
  player.samples = std::move(samples);
  player.duration_ms = duration;
  player.sample_rate = output_rate;
  player.fully_loaded = fully_loaded;

  std::uint64_t generation = 0;
  {
    PlayerMap::node_type replaced;  // freed after the lock is released
    auto guard = players_->lock();
    if (!guard) return std::unexpected(guard.error());
    if (stop_epoch_.load() != epoch) return false;
    PlayerMap& map = **guard;
    auto existing = map.find(cart_id);
    if (existing == map.end() && map.size() >= max_players_) {
      return core::fail("no player slot available");
    }
    if (existing != map.end()) replaced = map.extract(existing);
    generation = play_counter_.fetch_add(1);
    player.generation = generation;
    map.insert(std::move(node));
    guard->release();
  }
  // Heard as soon as the server can play it, not behind what was queued
  // before the play.
  prompt_stream();

  if (start->decoder) {
    auto spawned = spawn_refill(RefillJob{cart_id, generation, std::move(*start->decoder),
                                          std::move(resampler), players_, output_rate,
                                          std::move(head->unconverted), head->unconverted_at});
    if (!spawned) core::logger(core::log_target::audio_engine).warn("background refill for cart {} failed: {}", cart_id, spawned.error());
  }
  return true;
}

Status AudioEngine::preload(const std::string& path, double initial_secs, bool autocue,
                            float threshold_db) {
  auto matched = preloads_->has_match(path, autocue, threshold_db);
  if (!matched) return std::unexpected(matched.error());
  if (*matched) return core::ok();

  auto decoded = decode_for_play(path, initial_secs, autocue, threshold_db);
  Result<OutputHead> head = decoded ? to_output_rate(*decoded, output_.sample_rate)
                                    : std::unexpected(decoded.error());
  if (!head) {
    (void)preloads_->store(path, PreloadEntry(head.error()));
    return std::unexpected(head.error());
  }
  decoded->samples = std::move(head->samples);
  std::optional<float> threshold;
  if (autocue) threshold = threshold_db;
  return preloads_->store(path, PreloadEntry(ReadyPreload{std::move(*decoded), threshold,
                                                          std::move(head->resampler), true}));
}

std::size_t AudioEngine::evict_preloads(const std::vector<std::string>& paths) {
  return preloads_->evict(paths);
}

void AudioEngine::retire(std::vector<PlayerMap::node_type> players) {
  if (players.empty()) return;
  std::lock_guard lock(retired_mutex_);
  for (auto& player : players) retired_.push_back(std::move(player));
}

void AudioEngine::stop(const std::string& cart_id) {
  stop_epoch_.fetch_add(1);
  std::vector<PlayerMap::node_type> removed;
  {
    auto guard = players_->lock();
    if (!guard) return;
    if (auto it = (*guard)->find(cart_id); it != (*guard)->end()) removed.push_back((*guard)->extract(it));
  }
  if (!removed.empty()) prompt_stream();
  retire(std::move(removed));
}

void AudioEngine::prompt_stream() {
  if (OutputStream* stream = health_->stream.load(std::memory_order_acquire)) stream->prompt();
}

std::vector<std::string> AudioEngine::stop_all() {
  stop_epoch_.fetch_add(1);
  std::vector<std::string> ids;
  PlayerMap removed;
  {
    auto guard = players_->lock();
    if (!guard) return ids;
    std::swap(removed, **guard);
  }
  if (!removed.empty()) prompt_stream();
  ids.reserve(removed.size());
  std::vector<PlayerMap::node_type> nodes;
  nodes.reserve(removed.size());
  while (!removed.empty()) {
    ids.push_back(removed.begin()->first);
    nodes.push_back(removed.extract(removed.begin()));
  }
  retire(std::move(nodes));
  return ids;
}

bool AudioEngine::fade_out(const std::string& cart_id, float db_per_second) {
  auto guard = players_->lock();
  if (!guard) return false;
  auto it = (*guard)->find(cart_id);
  if (it == (*guard)->end()) return false;
  Player& player = it->second;
  if (player.fade || player.finished) return true;
  const float rate = std::isfinite(db_per_second) ? std::clamp(db_per_second, 3.0f, 50.0f) : 20.0f;
  const double r = player.sample_rate == 0 ? 1.0 : static_cast<double>(player.sample_rate);
  player.fade = Fade{1.0, std::pow(10.0, static_cast<double>(rate) / (r * -20.0))};
  guard->release();
  prompt_stream();
  return true;
}

std::vector<PlayerStatus> AudioEngine::status() {
  std::vector<PlayerStatus> rows;
  std::vector<PlayerMap::node_type> reaped;
  auto guard = players_->lock();
  if (!guard) return rows;
  PlayerMap& map = **guard;
  rows.reserve(map.size());
  for (const auto& [id, player] : map) {
    const std::uint64_t r = player.sample_rate == 0 ? 1 : player.sample_rate;
    rows.push_back(PlayerStatus{id, player.finished ? "stopped" : "playing",
                                static_cast<std::uint64_t>(player.position / 2) * 1000 / r,
                                player.duration_ms, player.level_l, player.level_r});
  }
  for (auto it = map.begin(); it != map.end();) {
    auto next = std::next(it);
    if (it->second.finished) {
      // Its tail stays as it was mixed, whatever is rendered again later.
      health_->rewind_floor.raise(it->second.mixed_until);
      reaped.push_back(map.extract(it));
    }
    it = next;
  }
  guard->release();
  retire(std::move(reaped));
  return rows;
}

void AudioEngine::free_retired() {
  std::vector<PlayerMap::node_type> retired;
  {
    std::lock_guard lock(retired_mutex_);
    retired.swap(retired_);
  }
}

bool AudioEngine::is_loaded(const std::string& cart_id) {
  auto guard = players_->lock();
  return guard && (*guard)->contains(cart_id);
}

bool AudioEngine::idle() {
  auto guard = players_->lock();
  if (!guard) return true;
  return std::ranges::all_of(**guard, [](const auto& entry) { return entry.second.finished; });
}

bool AudioEngine::holds_no_carts() {
  auto guard = players_->lock();
  return !guard || (*guard)->empty();
}

void AudioEngine::set_master_gain(float gain) {
  const float clamped = clamp_master_gain(gain);
  if (master_gain_->exchange(clamped) != clamped) prompt_stream();
}

RenderFigures AudioEngine::render_figures() const { return read_figures(health_->render); }

std::uint64_t AudioEngine::underruns() const { return health_->underruns.load(std::memory_order_relaxed); }

std::uint64_t AudioEngine::late_rewrites() const {
  // The audio thread lets go of the stream only once the engine is gone.
  const OutputStream* stream = health_->stream.load(std::memory_order_acquire);
  return stream == nullptr ? 0 : stream->late_rewrites();
}

bool AudioEngine::stream_failed() const { return health_->failed.load(std::memory_order_relaxed); }

std::optional<DeviceFallback> AudioEngine::device_fallback() const {
  if (output_.selection != DeviceSelection::Fallback) return std::nullopt;
  return DeviceFallback{requested_device_.value_or(""), output_.name};
}

}  // namespace keltro::audio
