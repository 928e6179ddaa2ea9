#pragma once
// The five shared states that commands name, registered once by setup_app
// and never replaced: `ui`, `state`, `board`, `control`, `audio`.

#include <memory>

#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/settings/ui_state.h"
#include "playout/playout_event.h"
#include "playout/playout_state.h"
#include "remote/hub/control_hub.h"

namespace keltro::app {

// The shared state `audio`: the playout with the sink its commands report to.
struct PlayoutHandle {
  std::shared_ptr<playout::PlayoutState> playout;
  playout::PlayoutEventSink sink;
};

struct AppStates {
  std::shared_ptr<core::UiState> ui;
  std::shared_ptr<core::BoardSession> state;
  core::BoardEventSink board;
  std::shared_ptr<remote::ControlHub> control;
  std::shared_ptr<const PlayoutHandle> audio;
};

}  // namespace keltro::app
