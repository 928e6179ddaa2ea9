#include "audio/playback/refill.h"

#include <algorithm>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::audio {
namespace {


enum class Check { gone, ahead, needs_more };

// Under the engine lock: is the cart still this start, and how far ahead is it?
Check check(const RefillJob& job) {
  auto guard = job.players->lock();
  if (!guard) return Check::gone;
  auto found = (*guard)->find(job.cart_id);
  if (found == (*guard)->end() || found->second.generation != job.generation) return Check::gone;
  const Player& player = found->second;
  const std::size_t left = player.samples.size() > player.position ? player.samples.size() - player.position : 0;
  const double rate = job.output_rate == 0 ? 1.0 : static_cast<double>(job.output_rate);
  const double ahead = static_cast<double>(left) * 0.5 / rate;
  return ahead >= kRefillLeadSeconds ? Check::ahead : Check::needs_more;
}

// Converts the next piece of the head's input left over by the play.
core::Result<DecodedChunk> head_piece(RefillJob& job) {
  const std::size_t left = job.unconverted.size() - job.unconverted_at;
  const std::size_t count =
      std::min(left, 2 * static_cast<std::size_t>(kRefillPieceSeconds * job.decoder.sample_rate));
  auto converted =
      job.resampler->process(std::span<const float>(job.unconverted).subspan(job.unconverted_at, count));
  job.unconverted_at += count;
  if (job.unconverted_at == job.unconverted.size()) {
    std::vector<float>().swap(job.unconverted);
    job.unconverted_at = 0;
  }
  if (!converted) {
    core::logger(core::log_target::audio_engine).warn("background refill for cart {}: sample-rate conversion failed: {}",
                            job.cart_id, converted.error());
    return core::fail(converted.error());
  }
  return DecodedChunk{std::move(*converted), false};
}

// Decodes and converts the next piece with no lock held.
core::Result<DecodedChunk> next_piece(RefillJob& job) {
  if (job.resampler && job.unconverted_at < job.unconverted.size()) return head_piece(job);
  auto chunk = decode_next(job.decoder, kRefillPieceSeconds);
  if (!chunk) {
    core::logger(core::log_target::audio_engine).warn("background refill for cart {} failed: {}", job.cart_id, chunk.error());
    return chunk;
  }
  if (!job.resampler) return chunk;
  auto converted = job.resampler->process(chunk->samples);
  if (converted && chunk->reached_end) {
    auto tail = job.resampler->flush();
    if (tail) {
      converted->insert(converted->end(), tail->begin(), tail->end());
    } else {
      converted = core::fail(tail.error());
    }
  }
  if (!converted) {
    core::logger(core::log_target::audio_engine).warn("background refill for cart {}: sample-rate conversion failed: {}",
                            job.cart_id, converted.error());
    return core::fail(converted.error());
  }
  chunk->samples = std::move(*converted);
  return chunk;
}

// Appends under the engine lock; answers whether the refill goes on.
bool append(const RefillJob& job, DecodedChunk& chunk) {
  auto guard = job.players->lock();
  if (!guard) return false;
  auto found = (*guard)->find(job.cart_id);
  if (found == (*guard)->end() || found->second.generation != job.generation) return false;
  Player& player = found->second;
  // The piece was decoded and converted into memory of its own: only its
  // vector moves into the index here.
  player.samples.append(std::move(chunk.samples));
  if (chunk.reached_end) {
    player.fully_loaded = true;
    return false;
  }
  return true;
}

}  // namespace

void refill_thread(RefillJob job) noexcept {
  try {
    for (;;) {
      switch (check(job)) {
        case Check::gone:
          return;
        case Check::ahead:
          std::this_thread::sleep_for(kRefillIdleSleep);
          continue;
        case Check::needs_more:
          break;
      }
      auto chunk = next_piece(job);
      if (!chunk) {
        mark_fully_loaded(job.cart_id, job.generation, *job.players);
        return;
      }
      if (!append(job, *chunk)) return;
    }
  } catch (const std::exception& e) {
    // A failure under the engine lock has poisoned it; anything else ends
    // this refill only.
    core::logger(core::log_target::audio_engine).warn("background refill for cart {} failed: {}", job.cart_id, e.what());
  } catch (...) {
    core::logger(core::log_target::audio_engine).warn("background refill for cart {} failed: unknown error", job.cart_id);
  }
}

core::Status spawn_refill(RefillJob job) {
  // The thread owns the job (and through it a shared reference to the
  // players map); nobody joins it.
  auto owned = std::make_shared<RefillJob>(std::move(job));
  auto spawned = core::start_detached("keltro-refill", core::log_target::audio_engine,
                                      [owned]() mutable { refill_thread(std::move(*owned)); });
  if (!spawned) {
    mark_fully_loaded(owned->cart_id, owned->generation, *owned->players);
    return core::fail("failed to spawn thread: {}", spawned.error());
  }
  return core::ok();
}

}  // namespace keltro::audio
