#pragma once
// The outgoing queue of one Control API client: finished message texts,
// appended from any thread without waiting, written out by the connection
// alone. Its bytes are capped: a client that stops reading while pushes
// keep coming is marked overflowed, and its connection ends. The clients of
// one server also share a budget of queued bytes: a push that takes them
// over it cuts the client with the longest queue, in the same way.
//
// Memory: the texts of a cut queue are freed by its connection when it
// closes the outbox, and a large queue freed there is handed back to the
// system, so that a burst of slow readers does not leave the process big.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keltro::remote {

using MessageText = std::shared_ptr<const std::string>;

class Outbox;

// The queued bytes of every client of one server together.
class OutboxBudget {
 public:
  explicit OutboxBudget(std::size_t byte_cap) : byte_cap_(byte_cap) {}
  OutboxBudget(const OutboxBudget&) = delete;
  OutboxBudget& operator=(const OutboxBudget&) = delete;

  std::size_t queued() const { return queued_.load(std::memory_order_relaxed); }

 private:
  friend class Outbox;
  void join(const std::shared_ptr<Outbox>& outbox);
  void leave(const Outbox* outbox);
  // Adds bytes; true when the total went over the budget.
  bool add(std::size_t bytes);
  void release(std::size_t bytes) { queued_.fetch_sub(bytes, std::memory_order_relaxed); }
  // Cuts the client with the longest queue.
  void cut_longest();

  std::size_t byte_cap_;
  std::atomic<std::size_t> queued_{0};
  std::mutex mutex_;  // a leaf: no outbox lock is taken under it
  std::vector<std::weak_ptr<Outbox>> members_;
};

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Joins the budget (when given) at once.
  static std::shared_ptr<Outbox> create(std::size_t byte_cap, std::shared_ptr<OutboxBudget> budget = nullptr);
  explicit Outbox(std::size_t byte_cap, std::shared_ptr<OutboxBudget> budget = nullptr)
      : byte_cap_(byte_cap), budget_(std::move(budget)) {}
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Appends the text and wakes the connection. Dropped when the outbox is
  // closed; when the bytes queued would exceed the cap, nothing is queued
  // any more and the connection is woken to end.
  void push(MessageText text);
  // Ends the queue as an overflow does (the budget's cut).
  void cut();
  // The bytes queued now (zero once cut or closed).
  std::size_t queued() const { return queued_.load(std::memory_order_relaxed); }

  // Connection side. The waker is called (at most once until the next
  // take_wake) after something was pushed; it must return at once.
  void set_waker(std::function<void()> waker);
  // Clears the pending wake, so that the next push wakes again.
  void take_wake();
  // The oldest queued text, or null.
  MessageText pop();
  bool overflowed();
  // No further pushes; queued texts are dropped (and a large freed queue is
  // given back to the system).
  void close();

 private:
  // With the lock held: marks the overflow and releases the queue's bytes
  // from the count; the texts stay until close(). The waker to call, if any.
  std::function<void()> overflow_locked();
  std::function<void()> wake_locked();

  std::mutex mutex_;
  std::deque<MessageText> queue_;
  std::size_t bytes_ = 0;
  std::atomic<std::size_t> queued_{0};  // bytes_ for readers without the lock
  std::size_t byte_cap_;
  std::shared_ptr<OutboxBudget> budget_;
  bool closed_ = false;
  bool overflowed_ = false;
  bool wake_pending_ = false;
  std::function<void()> waker_;
};

}  // namespace keltro::remote
