#pragma once
// The two event sinks, the only producers of the page's events. Each hands
// the event to the remote-control hub first, then emits it by name; the
// playout sink also keeps the board session's set of cards on air (before
// it emits, so a "selection" caused by a stopped auto-next cart reaches the
// page before that cart's "stopped" status). Sinks hold no lock, never
// block and never fail; an emit the host cannot deliver is dropped.
//
// Never blocking matters: the playout calls these sinks under its locks.
// What they reach is bounded by leaf locks only: the hub's state maps and
// wake-up, the Control API's publishers (whose server slot is never held
// across a restart's wait), the board session's short locks, and the
// outbound channel's queue.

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
