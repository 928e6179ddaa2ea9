#include "remote/hub/control_hub.h"

namespace keltro::remote {

ControlHub::ControlHub(std::shared_ptr<core::BoardSession> session) : session_(std::move(session)) {}

std::shared_ptr<ControlHub> ControlHub::create(std::shared_ptr<core::BoardSession> session) {
  return std::make_shared<ControlHub>(std::move(session));
}

void ControlHub::wire(const std::shared_ptr<ControlHub>&, std::shared_ptr<playout::PlayoutState>,
                      core::BoardEventSink, playout::PlayoutEventSink, std::shared_ptr<core::UiState>) {}

void ControlHub::board_loaded(const core::BoardLoadResult&) {}
void ControlHub::on_state_event(const core::BoardEvent&) {}
void ControlHub::on_playout_event(const playout::PlayoutEvent&) {}
void ControlHub::set_file_colour(const std::string&, const std::optional<std::string>&) {}
void ControlHub::notify() {}

}  // namespace keltro::remote
