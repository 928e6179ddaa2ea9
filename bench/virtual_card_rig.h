#pragma once
// One audio engine playing on a virtual card "card", the host's default: the
// rig of the benchmarks that render by hand.

#include <memory>
#include <optional>
#include <stdexcept>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"

namespace keltro::bench {

struct VirtualCardRig {
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>();
  std::shared_ptr<audio::AudioEngine> engine;

  VirtualCardRig() {
    host->add_device(audio::stereo_device("card", "Card"));
    host->set_default("card");
    auto started = audio::AudioEngine::start(host, std::nullopt, 16);
    if (!started) throw std::runtime_error(started.error());
    engine = *started;
  }
};

}  // namespace keltro::bench
