#pragma once
// The entry for every command the page invokes.
//
// dispatch_command: for a name of the command table (exact, case-sensitive)
// it starts the command where its row says and answers the call (now for
// sync rows, later from a worker for async rows) and returns true; for any
// other name it leaves the call untouched and returns false.
// invoke_command: the shell's and the command host's entry; it rejects an
// unknown name with "Command {name} not found".

#include <memory>

#include "app/bridge/app_context.h"
#include "app/bridge/call.h"

namespace keltro::app {

struct CommandSpec;

bool dispatch_command(const std::shared_ptr<AppContext>& context, Call& call);
// Starts the call as the given row says (the row need not be of the table).
void start_command(const CommandSpec& spec, const std::shared_ptr<AppContext>& context, Call& call);
void invoke_command(const std::shared_ptr<AppContext>& context, Call call);

}  // namespace keltro::app
