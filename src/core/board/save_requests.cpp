/*
 * Keeps one shared state under a mutex and a single condition variable: senders add to a count of
 * requests, and the receiver takes the whole count at once, so a burst of posts leads to one save.
 * The receiver's cycle is receive(), then receive_until() to gather later requests, then
 * finish_save(). receive() raises the saving flag and finish_save() lowers it, which is what keeps
 * flush() waiting through the write.
 */
#include "core/board/save_requests.h"

namespace keltro::core {

namespace detail {
struct SaveRequestState {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t pending = 0;  // posted, not yet consumed
  std::size_t senders = 0;
  bool closed = false;
  bool saving = false;        // between receive() and finish_save()
  std::size_t flushers = 0;   // callers waiting in flush()
  bool receiver_alive = true;
};
}  // namespace detail

using detail::SaveRequestState;

std::pair<SaveRequestSender, SaveRequestReceiver> save_request_channel() {
  auto state = std::make_shared<SaveRequestState>();
  return {SaveRequestSender(state), SaveRequestReceiver(state)};
}

SaveRequestSender::SaveRequestSender(std::shared_ptr<SaveRequestState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

SaveRequestSender::SaveRequestSender(const SaveRequestSender& other) : state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  // A copy counts as a further sender. A move hands over the pointer without touching the count,
  // so the destructor skips the empty handle left behind.
  ++state_->senders;
}

SaveRequestSender::~SaveRequestSender() {
  if (!state_) return;  // moved from
  std::lock_guard lock(state_->mutex);
  // The last sender closes the channel but leaves pending alone, so receive() still delivers what
  // was posted before it answers false.
  if (--state_->senders == 0) state_->closed = true;
  state_->changed.notify_all();
}

void SaveRequestSender::post() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return;
  ++state_->pending;
  state_->changed.notify_all();
}

bool SaveRequestSender::flush(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mutex);
  auto done = [&] {
    // A receiver that is gone ends the wait early, since nobody would consume the pending
    // requests; the result is then read from the state and can be false.
    return (state_->pending == 0 && !state_->saving) || !state_->receiver_alive ||
           (state_->closed && !state_->saving && state_->pending == 0);
  };
  if (done()) return state_->pending == 0 && !state_->saving;
  ++state_->flushers;
  // Wakes a receiver in receive_until(), whose condition also watches flushers, so that it stops
  // waiting for its deadline.
  state_->changed.notify_all();
  state_->changed.wait_until(lock, deadline, done);
  --state_->flushers;
  return state_->pending == 0 && !state_->saving;
}

void SaveRequestSender::close() const {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

SaveRequestReceiver::SaveRequestReceiver(std::shared_ptr<SaveRequestState> state)
    : state_(std::move(state)) {}

SaveRequestReceiver::~SaveRequestReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->closed = true;
  state_->changed.notify_all();
}

bool SaveRequestReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->pending > 0 || state_->closed; });
  if (state_->pending == 0) return false;
  state_->pending = 0;
  state_->saving = true;
  return true;
}

SaveRequestReceiver::Wait SaveRequestReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  const bool woken = state_->changed.wait_until(lock, deadline, [&] {
    return state_->pending > 0 || state_->closed || state_->flushers > 0;
  });
  // Pending requests are looked at first, so one that arrives right at the deadline or just before
  // closing is still consumed. The saving flag is not set here: it stays as receive() left it.
  if (state_->pending > 0) {
    state_->pending = 0;
    return state_->flushers > 0 ? Wait::flush : Wait::message;
  }
  if (!woken) return Wait::timeout;
  return state_->closed ? Wait::closed : Wait::flush;
}

void SaveRequestReceiver::finish_save() {
  std::lock_guard lock(state_->mutex);
  state_->saving = false;
  state_->changed.notify_all();
}

std::uint64_t SaveRequestReceiver::drain() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->pending, 0);
}

void SaveRequestReceiver::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

}  // namespace keltro::core
