/*
 * Reads the library through a replaceable callback and queues it as an update message for clients
 * whose subscriptions match its path. A reported change raises a generation counter and, when
 * somebody listens, starts one detached job that loops until it has handled the latest generation.
 * The job and new subscriptions share a baseline, the last text and readability seen, which
 * decides whether a text is worth sending. One mutex guards this state and is released while the
 * library is read and while messages are queued.
 */
#include "remote/api/library_feed.h"

#include <utility>

#include "core/board/board_text.h"
#include "core/platform/json_writer.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "remote/api/api_protocol.h"
#include "remote/api/server_context.h"

namespace keltro::remote {

namespace {

constexpr std::string_view kLibraryPath = "/keltro/library";

bool wants_library(const ClientEntry& client) {
  for (const auto& subscription : client.subscriptions) {
    // The first match is enough, so a client with several matching subscriptions still gets one
    // copy of a push.
    if (subscription_matches(subscription, kLibraryPath)) return true;
  }
  return false;
}

void push_to_subscribers(ServerContext& context, const MessageText& message) {
  std::lock_guard registry(context.registry_mutex);
  for (auto& [id, client] : context.registry) {
    if (wants_library(client)) client.outbox->push(message);
  }
}

}  // namespace

bool has_library_subscriber(ServerContext& context) {
  std::lock_guard registry(context.registry_mutex);
  for (const auto& [id, client] : context.registry) {
    if (wants_library(client)) return true;
  }
  return false;
}

core::SharedText LibraryFeed::library_text(const core::BoardSnapshot& board) {
  return core::library_compact_text(board);
}

void LibraryFeed::set_reader(LibraryReader reader) {
  std::lock_guard lock(mutex_);
  reader_ = std::move(reader);
}

std::optional<LibraryState> LibraryFeed::read() {
  LibraryReader reader;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the call below runs unlocked and a concurrent set_reader cannot destroy the
    // function while it runs.
    reader = reader_;
  }
  if (!reader) return std::nullopt;
  auto state = reader();
  if (!state || !state->board) return std::nullopt;
  return state;
}

std::optional<std::pair<core::SharedText, bool>> LibraryFeed::read_text() {
  // Nothing thrown may leave a push job half done: its flag would stay set.
  try {
    auto state = read();
    if (!state) return std::nullopt;
    auto text = library_text(*state->board);
    if (!text) return std::nullopt;  // a card position JSON cannot carry: nothing to publish
    return std::pair{std::move(text), state->readable};
  } catch (const std::exception& error) {
    core::logger(core::log_target::ws_api).error("the library could not be read for its subscribers: {}", error.what());
    return std::nullopt;
  }
}

void LibraryFeed::changed(const std::shared_ptr<ServerContext>& context) {
  const bool wanted = context && has_library_subscriber(*context);
  {
    std::lock_guard lock(mutex_);
    // Counted even when nobody listens, so that subscribed() can tell that an older baseline is
    // out of date.
    ++generation_;
    if (!wanted) return;
    context_ = context;
    if (job_running_) return;  // the running job reads the library again
    job_running_ = true;
  }
  auto started = core::start_detached("api-library", core::log_target::ws_api,
                                      [feed = shared_from_this()] { feed->run_pushes(); });
  if (!started) {
    core::logger(core::log_target::ws_api).error("library push thread: {}", started.error());
    // Without a thread the pushes run on the caller's. Skipping them would leave job_running_ set,
    // and later changes would wait for a job that does not exist.
    run_pushes();
  }
}

void LibraryFeed::subscribed() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    if (baseline_ && baseline_->generation == generation) return;
  }
  auto read = read_text();
  if (!read) return;
  std::lock_guard lock(mutex_);
  // The lock was free during the read, so the job may have stored a newer baseline: one of
  // generation 5 is not replaced by a read begun at 4.
  if (!baseline_ || baseline_->generation <= generation) {
    baseline_ = Baseline{std::move(read->first), read->second, generation};
  }
}

void LibraryFeed::run_pushes() {
  for (;;) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      // Taken before the read: a change that arrives during it, say from 5 to 6, makes the check
      // at the end fail and the loop read again.
      generation = generation_;
    }
    auto read = read_text();
    MessageText message;
    std::shared_ptr<ServerContext> context;
    if (read) {
      std::lock_guard lock(mutex_);
      const auto& [text, readable] = *read;
      const bool newer = !baseline_ || baseline_->generation <= generation;
      const bool same = baseline_ && baseline_->readable == readable && baseline_->text == text;
      if (newer && !same) {
        // An unreadable library is recorded but not sent. Once readable again it differs from this
        // baseline, so it is pushed even if its text is the same.
        baseline_ = Baseline{text, readable, generation};
        if (readable) {
          core::JsonWriter update(text.size() + 64);
          update.begin_object().key("method").string("update").key("payload").begin_object();
          update.key("keltro").begin_object().key("library").raw(text).end_object();
          update.end_object().end_object();
          message = std::make_shared<const std::string>(update.take());
          context = context_.lock();
        }
      }
    }
    if (message && context) push_to_subscribers(*context, message);
    std::lock_guard lock(mutex_);
    pushed_generation_ = generation;
    // Compared and cleared under the lock in which changed() counts and tests the flag, so a
    // change either extends this job or starts a new one.
    const bool done = generation_ == generation;
    if (done) job_running_ = false;
    settled_.notify_all();
    if (done) return;
  }
}

void LibraryFeed::settle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t generation = generation_;
  // With no job running there is nothing to wait for, as when a change found no subscriber.
  settled_.wait(lock, [&] { return !job_running_ || pushed_generation_ >= generation; });
}

}  // namespace keltro::remote
