/*
 * Builds the playout state from its three parts, around an engine starter that is either handed in
 * or made from an output host.
 */
#include "playout/playout_state.h"

#include <utility>

namespace keltro::playout {

std::shared_ptr<PlayoutState> PlayoutState::create(std::shared_ptr<audio::OutputHost> host,
                                                   std::shared_ptr<const core::Clock> clock) {
  // Copies the host, because the device check below takes the parameter over by move.
  EngineStarter start = [host](std::optional<std::string> device, std::size_t max_players) {
    return audio::AudioEngine::start(host, std::move(device), max_players);
  };
  auto state = create(std::move(start), std::move(clock));
  state->set_device_check([host = std::move(host)](const std::string& device) {
    auto opened = audio::open_output(*host, device);
    // An output that opened as a fallback counts as a failure, since the device asked for was not
    // the one opened.
    return opened && opened->selection != audio::DeviceSelection::Fallback;
  });
  return state;
}

std::shared_ptr<PlayoutState> PlayoutState::create(EngineStarter start_engine,
                                                   std::shared_ptr<const core::Clock> clock) {
  return std::shared_ptr<PlayoutState>(new PlayoutState(std::move(start_engine), std::move(clock)));
}

// ListEngines must stay the first of these bases, as the other two are given a reference to it.
PlayoutState::PlayoutState(EngineStarter start_engine, std::shared_ptr<const core::Clock> clock)
    : ListEngines(std::move(start_engine)),
      CartControl(static_cast<ListEngines&>(*this)),
      ListLevels(static_cast<ListEngines&>(*this), clock ? std::move(clock) : core::system_clock()) {}

}  // namespace keltro::playout
