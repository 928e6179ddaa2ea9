#pragma once
// Every report of the playout (and of the remote-control hub, for RemotePlay)
// travels as one PlayoutEvent through a PlayoutEventSink.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace keltro::playout {

// The state of one cart: "playing" or "stopped". Levels are peak dBFS with a
// floor of -125.
struct CartStatus {
  std::string cell_id;
  std::string state;
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  float level_l = -125.0f;
  float level_r = -125.0f;

  bool operator==(const CartStatus&) const = default;
};

// A list plays on the system default because its device was not found.
struct PlayoutFallback {
  std::string list_id;
  std::string requested;  // the stored device text that was asked for
  std::string opened;     // display name of the device opened instead

  bool operator==(const PlayoutFallback&) const = default;
};

// A list's volume changed; seq orders the changes.
struct Volume {
  std::string list_id;
  std::uint64_t seq = 0;
  float volume = 1.0f;

  bool operator==(const Volume&) const = default;
};

// A remote start of a cart succeeded (no error) or failed.
struct RemotePlay {
  std::string cell_id;
  std::optional<std::string> error;

  bool operator==(const RemotePlay&) const = default;
};

using PlayoutEvent = std::variant<CartStatus, PlayoutFallback, Volume, RemotePlay>;

// The shared callback that receives every PlayoutEvent. It never fails, may be
// called from any thread and never calls back into the playout.
//
// It never blocks: the playout calls it with its own locks held (the report
// lock while a status pass or a stop reports, the build lock while a new
// engine reports its fallback), so a sink takes
// only short leaf locks of its own, queues what is slow and waits on nothing.
// A sink that waited on a lock whose holder waits on the playout would stop
// the playout for good.
using PlayoutEventSink = std::shared_ptr<const std::function<void(PlayoutEvent)>>;

template <class F>
PlayoutEventSink make_playout_event_sink(F&& callback) {
  return std::make_shared<const std::function<void(PlayoutEvent)>>(std::forward<F>(callback));
}

// Hands the event to the sink. A missing sink drops it; anything the callback
// throws is contained here, so a report never fails its operation.
void send_event(const PlayoutEventSink& sink, PlayoutEvent event);

// The stopped report that an operation (not an engine) makes for a cart:
// position 0, duration 0, both levels -125.
CartStatus stopped_report(std::string cart_id);

// The front-end's event name: "cart-status", "playout-fallback", "volume",
// "remote-play".
std::string_view event_name(const PlayoutEvent& event);

}  // namespace keltro::playout
