/*
 * Creates the shared players map and master gain cell, limits gain values, and flags one start of
 * a cart as loaded.
 */
#include "audio/playback/player.h"

#include <algorithm>
#include <cmath>

namespace keltro::audio {

SharedPlayers make_players() { return std::make_shared<PlayersLock>("engine"); }

SharedMasterGain make_master_gain() { return std::make_shared<MasterGainCell>(1.0f); }

float clamp_master_gain(float gain) {
  // Tested before the clamp, which would turn plus infinity into 4.0 instead of 1.0.
  if (!std::isfinite(gain)) return 1.0f;
  return std::clamp(gain, 0.0f, 4.0f);
}

void mark_fully_loaded(const std::string& cart_id, std::uint64_t generation,
                       PlayersLock& players) {
  auto guard = players.lock();
  if (!guard) return;
  auto found = (*guard)->find(cart_id);
  if (found != (*guard)->end() && found->second.generation == generation) {
    found->second.fully_loaded = true;
  }
}

}  // namespace keltro::audio
