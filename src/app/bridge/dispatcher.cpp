/*
 * Finds a call's row by name and runs its handler, on the calling thread for sync rows or as a
 * runtime job for async ones. invoke_command turns a missing row into a rejection,
 * dispatch_command reports it as false, and start_command skips the lookup. Both kinds of row end
 * in run_command, which checks the shared states the row names, runs the handler and answers. For
 * async rows the call moves into the job, so the caller must not use it afterwards.
 */
#include "app/bridge/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "app/bridge/command_context.h"
#include "app/commands/command_table.h"

namespace keltro::app {

namespace {

bool registered(const AppContext& context, SharedState state) {
  switch (state) {
    case SharedState::none: return true;
    case SharedState::app: return context.app != nullptr;
    case SharedState::ui: return context.states.ui != nullptr;
    case SharedState::state: return context.states.state != nullptr;
    case SharedState::board: return context.states.board != nullptr;
    case SharedState::control: return context.states.control != nullptr;
    case SharedState::audio: return context.states.audio != nullptr;
  }
  return false;
}

// Runs the handler on this thread and answers the call.
void run_command(const CommandSpec& spec, const std::shared_ptr<AppContext>& context, Call& call) {
  try {
    // Checked on the thread that will run the handler, so a handler can use the states its row
    // names without a null check. The first gap ends the call: board_load without `state` is
    // rejected for `state`, and `control` is not looked at.
    for (SharedState state : spec.states()) {
      if (!registered(*context, state)) {
        call.reject(fmt::format("state `{}` is not registered for command `{}`", shared_state_name(state),
                                spec.name));
        return;
      }
    }
    CommandContext ctx(context, call);
    call.answer(spec.handler(ctx));
  } catch (const std::exception& error) {
    call.reject(spec.failure_text(error.what()));
  } catch (...) {
    call.reject(spec.failure_text("unknown failure"));
  }
}

}  // namespace

bool dispatch_command(const std::shared_ptr<AppContext>& context, Call& call) {
  const CommandSpec* spec = find_command(call.command());
  if (spec == nullptr) return false;
  start_command(*spec, context, call);
  return true;
}

void start_command(const CommandSpec& row, const std::shared_ptr<AppContext>& context, Call& call) {
  const CommandSpec* spec = &row;
  switch (spec->run) {
    case RunKind::sync_inline:
    case RunKind::sync:
      run_command(*spec, context, call);
      break;
    case RunKind::async:
    case RunKind::async_blocking:
    case RunKind::async_bulk:
    // The job holds the row by pointer and shares the context, so a row from outside the table
    // must outlive the job.
    case RunKind::async_ordered: {
      // A job the runtime cannot take is destroyed unrun: its call rejects itself.
      Runtime::Job job = [spec, context, call = std::move(call)]() mutable { run_command(*spec, context, call); };
      if (spec->run == RunKind::async) {
        context->runtime->post_task(std::move(job));
      } else if (spec->run == RunKind::async_ordered) {
        context->runtime->post_ordered(std::move(job));
      } else if (spec->run == RunKind::async_bulk) {
        context->runtime->post_bulk(std::move(job));
      } else {
        context->runtime->post_blocking(std::move(job));
      }
      break;
    }
  }
}

void invoke_command(const std::shared_ptr<AppContext>& context, Call call) {
  if (!dispatch_command(context, call)) call.reject(fmt::format("Command {} not found", call.command()));
}

}  // namespace keltro::app
