#pragma once
// The one way the program starts a thread: named (as `top` and debuggers
// show it; Linux keeps the first 15 bytes), and caught at its top, so that
// nothing thrown by the body ends the process. A body that throws is logged
// under the given target with the thread's name.
//
// A thread that is never joined must hold only shared_ptrs to the state it
// needs (never its owner), as for every detached thread of the program.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/platform/result.h"

namespace keltro::core {

using ThreadBody = std::move_only_function<void()>;

// Starts a joinable thread; fails with the system's text when none can be
// started.
Result<std::thread> start_thread(std::string name, std::string_view log_target, ThreadBody body);

// Starts a thread and detaches it.
Status start_detached(std::string name, std::string_view log_target, ThreadBody body);

// Runs the body on a thread of its own with a stack of `stack_bytes`
// (std::thread cannot choose one) and waits for it to end; fails with the
// system's text when no such thread can be started.
Status run_on_own_stack(std::string name, std::string_view log_target, std::size_t stack_bytes, ThreadBody body);

// Names the calling thread (for threads started by a library, such as a
// sound server's main loop).
void name_this_thread(std::string_view name);

}  // namespace keltro::core
