#include "core/board/library_saver.h"

#include <exception>

#include "core/board/board_text.h"
#include "core/board/session_locks.h"
#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::core {

std::optional<Status> library_save_pass(BoardSession& session) {
  // The library write lock is held across the write; the board lock only
  // while the snapshot is taken, so that nothing on air ever waits for this
  // disk work.
  auto write_lock = SessionLocks::library_write(session).lock();
  if (!write_lock) return std::nullopt;
  if (session.library_unreadable()) return std::nullopt;
  auto snapshot = session.board_snapshot();
  if (!snapshot) return std::nullopt;
  // The same bytes as pretty-printing the board's value tree, without the tree.
  auto text = board_to_pretty_json((*snapshot)->board());
  if (!text) return Status(std::unexpected(text.error()));
  const auto path = library_file_path();
  if (auto written = write_atomic(path, *text); !written) return written;
  logger(log_target::config).info("saved {}", path.string());
  return ok();
}

void library_saver_loop(SaveRequestReceiver receiver, std::shared_ptr<BoardSession> session,
                        BoardEventSink sink) {
  auto& log = logger(log_target::session);
  bool failing = false;
  while (receiver.receive()) {
    // Quiet period: every further request moves the deadline; a flush or
    // the channel's end cuts it short (the save still happens).
    auto deadline = std::chrono::steady_clock::now() + kLibrarySaveQuietPeriod;
    while (receiver.receive_until(deadline) == SaveRequestReceiver::Wait::message) {
      deadline = std::chrono::steady_clock::now() + kLibrarySaveQuietPeriod;
    }

    std::optional<Status> saved;
    try {
      saved = library_save_pass(*session);
    } catch (const std::exception& e) {
      saved = Status(std::unexpected(std::string(e.what())));
    }
    // Skipped passes leave the failure memory as it is.
    if (saved && *saved) {
      failing = false;
    } else if (saved) {
      log.warn("library save failed: {}", saved->error());
      if (!failing) send_board_event(sink, board_event::LibrarySaveFailed{saved->error()});
      failing = true;
    }
    // Last, so that a flush returns once the outcome has been reported.
    receiver.finish_save();
  }
}

Status spawn_library_saver(SaveRequestReceiver receiver, std::shared_ptr<BoardSession> session,
                           BoardEventSink sink) {
  return start_detached("library-saver", log_target::session,
                        [receiver = std::move(receiver), session = std::move(session),
                         sink = std::move(sink)]() mutable {
                          library_saver_loop(std::move(receiver), std::move(session), std::move(sink));
                        });
}

}  // namespace keltro::core
