#pragma once
// The library as the Control API serves it: read from its owner only when a
// request or a subscriber needs it, and pushed to subscribers by a job off
// the publisher's thread. Changes that come faster than the job writes them
// are folded into one push of the latest library, so subscribers always end
// on the final state; a library whose text did not change is not pushed.
//
// Lock order: the feed's lock is never held while the reader runs nor while
// a server's registry is locked.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/board/board.h"
#include "core/board/board_snapshot.h"
#include "core/platform/result.h"

namespace keltro::remote {

struct ServerContext;

struct LibraryState {
  core::BoardSnapshotPtr board;
  bool readable = false;  // false: the library could not be read at startup
};

// Answers the library as it is now; none while there is none yet. Called
// from request and job threads, never with a lock of the feed held.
using LibraryReader = std::function<std::optional<LibraryState>()>;

class LibraryFeed : public std::enable_shared_from_this<LibraryFeed> {
 public:
  void set_reader(LibraryReader reader);
  // The library as it is now, from the reader.
  std::optional<LibraryState> read();

  // The library changed. When a client of the server subscribed to it, the
  // push job is started (or, running, told to read again).
  void changed(const std::shared_ptr<ServerContext>& context);

  // Waits until every change reported so far has been pushed (or found
  // unchanged), so that a requester that caused one hears of it before its
  // reply. Not for the publisher's thread.
  void settle();

  // A client subscribed to the library: later pushes are compared with the
  // library as it is now.
  void subscribed();

  // The compact text of a board's library, written once per snapshot and
  // shared by every push and request; none for a board JSON cannot carry.
  static core::SharedText library_text(const core::BoardSnapshot& board);

 private:
  struct Baseline {
    core::SharedText text;
    bool readable = false;
    std::uint64_t generation = 0;
  };

  // The compact text and readability of the library as it is now.
  std::optional<std::pair<core::SharedText, bool>> read_text();
  void run_pushes();

  std::mutex mutex_;
  LibraryReader reader_;
  std::condition_variable settled_;
  std::uint64_t generation_ = 0;  // one more for every change
  std::uint64_t pushed_generation_ = 0;  // the latest the job has pushed or found unchanged
  std::optional<Baseline> baseline_;
  std::weak_ptr<ServerContext> context_;  // the server whose subscribers are pushed
  bool job_running_ = false;
};

// With the registry lock of the context not held: whether a client of the
// server subscribed to a path that holds the library.
bool has_library_subscriber(ServerContext& context);

}  // namespace keltro::remote
