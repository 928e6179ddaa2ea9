#pragma once
// The two event sinks, the only producers of the page's events. Each hands
// the event to the remote-control hub first, then emits it by name; the
// playout sink also keeps the board session's set of cards on air (before
// it emits, so a "selection" caused by a stopped auto-next cart reaches the
// page before that cart's "stopped" status). Sinks never block and never
// fail; an emit the host cannot deliver is dropped.
//
// The playout calls its sink with its report lock held (so that no "playing"
// row read before a stop follows that stop's "stopped"): from the event-loop
// thread (stop, fade, stop-all), the blocking pool (play), the hub's threads
// and the status pump. The locks the sink takes under it, in this order:
//
//   playout reports -> hub: remote starts, live carts, list       (each alone)
//                      volumes, wake-up
//   playout reports -> session playing set                       (released)
//   playout reports -> session board -> session selection        (a stopped
//                      cart that is on air: the auto-next check; released)
//                   -> board sink -> hub wake-up, outbound queue (the
//                      "selection" it armed, with no session lock held)
//   playout reports -> outbound queue                            (the emit)
//
// The engine build lock stands in for the report lock when a list's engine
// reports its fallback device; the chain below it is the same. No lock in
// this chain is ever held across file, device or network I/O: the board
// session holds only its library write lock across the writes of
// library.json, and a whole-board commit takes the board lock after its
// write, to publish (core/board/board_store.cpp). The longest a stop can
// wait here is an edit's, a read's or that publish's work in memory.

#include <memory>

#include "app/bridge/app_handle.h"
#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "playout/playout_event.h"
#include "remote/hub/control_hub.h"

namespace keltro::app {

void forward_board_event(AppHandle& app, remote::ControlHub& hub, const core::BoardEvent& event);
void forward_control_event(AppHandle& app, remote::ControlHub& hub, core::BoardSession& session,
                           const core::BoardEventSink& board_sink, const playout::PlayoutEvent& event);

core::BoardEventSink new_board_event_sink(std::shared_ptr<AppHandle> app, std::shared_ptr<remote::ControlHub> hub);
playout::PlayoutEventSink new_playout_event_sink(std::shared_ptr<AppHandle> app,
                                                 std::shared_ptr<remote::ControlHub> hub,
                                                 std::shared_ptr<core::BoardSession> session,
                                                 core::BoardEventSink board_sink);

}  // namespace keltro::app
