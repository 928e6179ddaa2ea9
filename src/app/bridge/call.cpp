/*
 * Sends every answer through send(), where one atomic exchange lets the first answerer pass and
 * turns later ones away. resolve() and reject() shape the reply, and answer() picks between them.
 * Destruction and move assignment go through drop(), which rejects a call still open.
 */
#include "app/bridge/call.h"

#include <fmt/format.h>

namespace keltro::app {

Call::Call(std::string command, nlohmann::json args, ReplyFn reply, RepeatedKeys repeated)
    : state_(std::make_unique<State>()) {
  state_->command = std::move(command);
  state_->args = std::move(args);
  state_->repeated = std::move(repeated);
  state_->reply = std::move(reply);
}

// Starts from an empty object, so args() is an object even when the text was unreadable.
Call::Call(std::string command, core::Result<ParsedJson> args, ReplyFn reply)
    : Call(std::move(command), nlohmann::json::object(), std::move(reply)) {
  if (args) {
    state_->args = std::move(args->value);
    state_->repeated = std::move(args->repeated);
  } else {
    state_->unreadable = std::move(args.error());
  }
}

Call& Call::operator=(Call&& other) noexcept {
  if (this != &other) {
    // The overwritten call is answered before its state is lost; without the self test, assigning
    // a call to itself would reject it.
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Call::~Call() { drop(); }

void Call::drop() {
  // A moved-from call has no state and owes no answer.
  if (state_ && !state_->answered.load(std::memory_order_acquire)) {
    reject(fmt::format("{}: task panicked: call dropped", state_->command));
  }
}

bool Call::send(Reply reply) {
  if (!state_ || state_->answered.exchange(true, std::memory_order_acq_rel)) return false;
  try {
    if (state_->reply) state_->reply(std::move(reply));
  } catch (...) {
    // The way back is gone (the page closed): nothing is left to tell.
  }
  return true;
}

bool Call::resolve(JsonText value) {
  if (value.shared && state_ && state_->shared_answers) {
    return send({true, std::move(value.text), std::move(value.shared), std::move(value.tail)});
  }
  return send({true, std::move(value).flat()});
}

bool Call::reject(std::string_view text) { return send({false, core::json_quote(text)}); }

bool Call::answer(core::Result<JsonText> result) {
  if (result) return resolve(std::move(*result));
  return reject(result.error());
}

}  // namespace keltro::app
