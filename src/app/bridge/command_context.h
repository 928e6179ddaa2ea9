#pragma once
// What a command handler is given: its call (name, arguments, the way back),
// the argument reader, the host and the shared states. The dispatcher has
// checked that every state the command's table row names is registered, so
// the accessors of those states never give null.

#include <memory>
#include <string>

#include "app/bridge/app_context.h"
#include "app/bridge/call.h"
#include "app/json/arg_reader.h"

namespace keltro::app {

class CommandContext {
 public:
  CommandContext(std::shared_ptr<AppContext> context, Call& call) : context_(std::move(context)), call_(call) {}

  const std::string& command() const { return call_.command(); }
  ArgReader args() const {
    return ArgReader(call_.command(), call_.args(), &call_.repeated_keys(), call_.args_unreadable());
  }
  // The call itself, for a handler that answers on its own (the value it
  // then returns is ignored: a call is answered once).
  Call& call() const { return call_; }

  AppHandle& app() const { return *context_->app; }
  const std::shared_ptr<AppHandle>& app_handle() const { return context_->app; }
  Runtime& runtime() const { return *context_->runtime; }
  const std::shared_ptr<AppContext>& context() const { return context_; }

  const std::shared_ptr<core::UiState>& ui() const { return context_->states.ui; }
  const std::shared_ptr<core::BoardSession>& session() const { return context_->states.state; }
  const core::BoardEventSink& board_sink() const { return context_->states.board; }
  const std::shared_ptr<remote::ControlHub>& hub() const { return context_->states.control; }
  const PlayoutHandle& audio() const { return *context_->states.audio; }

 private:
  std::shared_ptr<AppContext> context_;
  Call& call_;
};

}  // namespace keltro::app
