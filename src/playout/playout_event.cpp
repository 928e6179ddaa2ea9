/*
 * Delivers playout events to a shared callback and keeps its exceptions from reaching the
 * reporting operation; it also builds the stopped report and maps events to their names.
 */
#include "playout/playout_event.h"

#include <exception>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::playout {

void send_event(const PlayoutEventSink& sink, PlayoutEvent event) {
  // Both layers are tested: the pointer may be null, and the function it points to may be empty,
  // which would throw when called.
  if (!sink || !*sink) return;
  try {
    (*sink)(std::move(event));
  } catch (const std::exception& e) {
    core::logger(core::log_target::playout).error("event sink failed: {}", e.what());
  } catch (...) {
    core::logger(core::log_target::playout).error("event sink failed");
  }
}

CartStatus stopped_report(std::string cart_id) {
  return CartStatus{std::move(cart_id), "stopped", 0, 0, -125.0f, -125.0f};
}

namespace {

// std::visit needs an overload for each alternative, so a new event type must be named here too.
struct NameOf {
  std::string_view operator()(const CartStatus&) const { return "cart-status"; }
  std::string_view operator()(const PlayoutFallback&) const { return "playout-fallback"; }
  std::string_view operator()(const Volume&) const { return "volume"; }
  std::string_view operator()(const RemotePlay&) const { return "remote-play"; }
};

}  // namespace

std::string_view event_name(const PlayoutEvent& event) { return std::visit(NameOf{}, event); }

}  // namespace keltro::playout
