#pragma once
// The remote-control hub: the one object that joins the UDP listener and the
// Control API server to the board session and the playout, and follows
// every board and playout event for the Control API subscribers.
//
// What the set-up step, the event sinks and the commands call. Relays never
// fail and take only the hub's own locks; the event sinks call them before
// they emit to the page.

#include <memory>
#include <optional>
#include <string>

#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/settings/ui_state.h"
#include "playout/playout_event.h"
#include "playout/playout_state.h"

namespace keltro::remote {

class ControlHub : public std::enable_shared_from_this<ControlHub> {
 public:
  // Reads its settings (list volumes, allow list); starts no thread and
  // opens no socket.
  static std::shared_ptr<ControlHub> create(std::shared_ptr<core::BoardSession> session);

  // Connects the hub to the playout, both sinks and the UI switches, and
  // starts the thread "control-api", the Control API server and the UDP
  // listener as their settings say. Failures are logged, never returned.
  static void wire(const std::shared_ptr<ControlHub>& hub, std::shared_ptr<playout::PlayoutState> playout,
                   core::BoardEventSink board_sink, playout::PlayoutEventSink playout_sink,
                   std::shared_ptr<core::UiState> ui);

  // Relays.
  void board_loaded(const core::BoardLoadResult& result);
  void on_state_event(const core::BoardEvent& event);
  void on_playout_event(const playout::PlayoutEvent& event);
  void set_file_colour(const std::string& path, const std::optional<std::string>& colour);
  void notify();

  explicit ControlHub(std::shared_ptr<core::BoardSession> session);

 private:
  std::shared_ptr<core::BoardSession> session_;
};

}  // namespace keltro::remote
