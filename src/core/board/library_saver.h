#pragma once
// The library saver: the one thread that writes library.json from the board
// session's board, once edits have paused for 300 ms, so that a burst of
// edits costs one write. The first failure of a run of failures is reported
// as LibrarySaveFailed.

#include <chrono>
#include <memory>
#include <optional>

#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/platform/result.h"
#include "core/board/save_requests.h"

namespace keltro::core {

inline constexpr std::chrono::milliseconds kLibrarySaveQuietPeriod{300};

// One write of library.json from a copy of the session's board, under the
// library write lock. No value when the pass was skipped (a poisoned lock,
// or library.json could not be read at load and must not be overwritten);
// else the write's result.
std::optional<Status> library_save_pass(BoardSession& session);

// Runs until the channel is closed (every sender gone, or close()).
void library_saver_loop(SaveRequestReceiver receiver, std::shared_ptr<BoardSession> session,
                        BoardEventSink sink);

// Starts library_saver_loop on the detached thread "library-saver"; the
// system's text when no thread can be started.
Status spawn_library_saver(SaveRequestReceiver receiver, std::shared_ptr<BoardSession> session,
                           BoardEventSink sink);

}  // namespace keltro::core
