/*
 * Passes board and playout events on to the remote-control hub and to the page. The two factories
 * wrap the forward functions in closures that own the objects they use. A playout event also
 * updates the board session's playing cards, and stopping a card may send a board event through
 * the board sink, so that sink has to be built first and handed to the playout sink.
 */
#include "app/events/event_sinks.h"

#include "app/events/event_payloads.h"
#include "app/json/board_records.h"

namespace keltro::app {

namespace {

void emit_quietly(AppHandle& app, std::string_view name, std::string payload) {
  try {
    app.emit(name, std::move(payload));
  } catch (...) {
    // A failed emit is dropped; the sink never fails its caller.
  }
}

// The board's text is the snapshot's, shared with the edit's answer: never
// copied on the calling thread.
void emit_board_quietly(AppHandle& app, const core::board_event::Board& board) {
  try {
    app.emit_shared("board", board_text(*board.snapshot));
  } catch (...) {
    // A failed emit is dropped; the sink never fails its caller.
  }
}

}  // namespace

void forward_board_event(AppHandle& app, remote::ControlHub& hub, const core::BoardEvent& event) {
  hub.on_state_event(event);
  // Only a Board event takes the shared-text path; the others are serialized into a string of
  // their own.
  if (const auto* board = std::get_if<core::board_event::Board>(&event)) return emit_board_quietly(app, *board);
  emit_quietly(app, core::board_event_name(event), board_event_payload(event));
}

void forward_control_event(AppHandle& app, remote::ControlHub& hub, core::BoardSession& session,
                           const core::BoardEventSink& board_sink, const playout::PlayoutEvent& event) {
  hub.on_playout_event(event);
  if (const auto* status = std::get_if<playout::CartStatus>(&event)) {
    // Only the exact text "stopped" clears a card; any other state marks it as playing. Just the
    // stop is given the board sink, through which a resulting selection goes out before the emit
    // below.
    if (status->state == "stopped") session.mark_card_stopped(status->cell_id, board_sink);
    else session.mark_card_playing(status->cell_id);
  }
  emit_quietly(app, playout::event_name(event), playout_event_payload(event));
}

core::BoardEventSink new_board_event_sink(std::shared_ptr<AppHandle> app, std::shared_ptr<remote::ControlHub> hub) {
  // The closure shares ownership of the app and the hub, so the references it passes on stay valid
  // for the whole call.
  return core::make_board_event_sink([app = std::move(app), hub = std::move(hub)](core::BoardEvent event) {
    forward_board_event(*app, *hub, event);
  });
}

playout::PlayoutEventSink new_playout_event_sink(std::shared_ptr<AppHandle> app,
                                                 std::shared_ptr<remote::ControlHub> hub,
                                                 std::shared_ptr<core::BoardSession> session,
                                                 core::BoardEventSink board_sink) {
  return playout::make_playout_event_sink(
      [app = std::move(app), hub = std::move(hub), session = std::move(session),
       board_sink = std::move(board_sink)](playout::PlayoutEvent event) {
        forward_control_event(*app, *hub, *session, board_sink, event);
      });
}

}  // namespace keltro::app
