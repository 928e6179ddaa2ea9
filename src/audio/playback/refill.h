#pragma once
// The background refill of one started cart: keeps the cart's buffer 20 s
// ahead of its play position by decoding the rest of the file in 2 s pieces,
// converting them to the output rate and appending them to the player.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/decode/decoder.h"
#include "audio/playback/player.h"
#include "audio/decode/resampler.h"

namespace keltro::audio {

inline constexpr double kRefillLeadSeconds = 20.0;
inline constexpr double kRefillPieceSeconds = 2.0;
inline constexpr std::chrono::milliseconds kRefillIdleSleep{500};

// What play hands over to the refill of one start of a cart.
struct RefillJob {
  std::string cart_id;
  // The player's generation: this start of the cart.
  std::uint64_t generation = 0;
  // Positioned where the head decode stopped.
  DecodeState decoder;
  // From the file rate to the output rate; none when they are equal. Carries
  // the input left over from the head's conversion.
  std::optional<Resampler> resampler;
  SharedPlayers players;
  std::uint32_t output_rate = 0;
  // The head's input from `unconverted_at` on, not yet converted (a cold
  // play converts only the start of its head): converted first, in pieces.
  std::vector<float> unconverted;
  std::size_t unconverted_at = 0;
};

// The thread body: runs until the file is complete, the cart is gone or
// restarted, the engine lock is poisoned, or decoding or conversion fails
// (the player is then marked fully loaded so that it ends where its audio
// ends). Never throws.
void refill_thread(RefillJob job) noexcept;

// Starts refill_thread on a detached thread; fails with "failed to spawn
// thread: {}" when the system refuses one (the player is then marked fully
// loaded, so the cart plays its head and ends).
core::Status spawn_refill(RefillJob job);

}  // namespace keltro::audio
