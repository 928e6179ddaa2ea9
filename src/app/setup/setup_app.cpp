#include "app/setup/setup_app.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "app/events/event_sinks.h"
#include "core/board/library_saver.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::app {

namespace {

[[noreturn]] void fatal_spawn_failure() {
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

// Tells the playout which lists a "board" event leaves on the board. Kept out
// of line: inlined into the sink below, g++ 12 warns falsely about the
// event's storage.
[[gnu::noinline]] void follow_board_lists(playout::PlayoutState& playout, const core::BoardEvent& event) {
  const auto* board = std::get_if<core::board_event::Board>(&event);
  if (board == nullptr) return;
  std::set<std::string> lists;
  for (const core::Column& column : board->board().columns) lists.insert(column.id);
  playout.keep_board_lists(lists);
}

// The board sink, first telling the playout which lists are on the board, so
// that the engines of lists that left are closed.
core::BoardEventSink playout_following_board(std::shared_ptr<playout::PlayoutState> playout,
                                             core::BoardEventSink forward) {
  return core::make_board_event_sink([playout = std::move(playout), forward = std::move(forward)](core::BoardEvent event) {
    follow_board_lists(*playout, event);
    core::send_board_event(forward, std::move(event));
  });
}

}  // namespace

void BackgroundThreads::stop() const {
  pump_stop_->store(true);
  saver_.close();
}

BackgroundThreads setup_app(AppContext& context, std::shared_ptr<audio::OutputHost> output_host) {
  AppHandle& app = *context.app;
  // 1. The web view's own menu and keys off (skipped without a window "main").
  app.install_webview_guard();
  // 2-4. Playout, save-request channel, board session.
  context.output_host = output_host;
  auto playout = playout::PlayoutState::create(std::move(output_host));
  auto [save_sender, save_receiver] = core::save_request_channel();
  auto session = core::session_new(save_sender);
  // 5-6. Hub, board sink.
  auto hub = remote::ControlHub::create(session);
  auto board_sink = playout_following_board(playout, new_board_event_sink(context.app, hub));
  // 7. Library saver.
  if (!core::spawn_library_saver(std::move(save_receiver), session, board_sink)) fatal_spawn_failure();
  // 8-9. Playout sink, cart-status pump.
  auto playout_sink = new_playout_event_sink(context.app, hub, session, board_sink);
  auto pump_stop = std::make_shared<std::atomic<bool>>(false);
  if (!core::start_detached("status-pump", core::log_target::playout, [playout, playout_sink, pump_stop] {
        playout::status_pump_loop(playout, playout_sink, pump_stop.get());
      })) {
    fatal_spawn_failure();
  }
  // 10-11. UI switches; the hub wired to everything.
  auto ui = core::load_ui_state();
  remote::ControlHub::wire(hub, playout, board_sink, playout_sink, ui);
  // 12. The shared states.
  context.states.ui = std::move(ui);
  context.states.state = session;
  context.states.board = board_sink;
  context.states.control = hub;
  context.states.audio = std::make_shared<const PlayoutHandle>(PlayoutHandle{playout, playout_sink});
  return BackgroundThreads(save_sender, pump_stop);
}

}  // namespace keltro::app
