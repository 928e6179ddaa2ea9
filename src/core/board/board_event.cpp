/*
 * Looks up the front-end's name of an event by its place in the variant, and passes events to an
 * optional callback whose exceptions end as a log line.
 */
#include "core/board/board_event.h"

#include <exception>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::core {

std::string_view board_event_name(const BoardEvent& event) {
  static constexpr std::string_view kNames[] = {
      "locked",           "board",           "selection",        "library-save-failed",
      "library-repaired", "library-settings", "ui"};
  // Names are found by index() alone, so this stops the build when a kind of event is added
  // without a name; their order must still follow BoardEvent.
  static_assert(std::size(kNames) == std::variant_size_v<BoardEvent>);
  return kNames[event.index()];
}

void send_board_event(const BoardEventSink& sink, BoardEvent event) {
  if (!sink || !*sink) return;
  try {
    (*sink)(std::move(event));
  } catch (const std::exception& e) {
    logger(log_target::session).warn("board event sink failed: {}", e.what());
  } catch (...) {
    logger(log_target::session).warn("board event sink failed");
  }
}

}  // namespace keltro::core
