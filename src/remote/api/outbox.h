#pragma once
// The outgoing queue of one Control API client: finished message texts,
// appended from any thread without waiting, written out by the connection
// alone. Its bytes are capped: a client that stops reading while pushes
// keep coming is marked overflowed, and its connection ends.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace keltro::remote {

using MessageText = std::shared_ptr<const std::string>;

class Outbox {
 public:
  explicit Outbox(std::size_t byte_cap) : byte_cap_(byte_cap) {}
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Appends the text and wakes the connection. Dropped when the outbox is
  // closed; when the bytes queued would exceed the cap, nothing is queued
  // any more and the connection is woken to end.
  void push(MessageText text);

  // Connection side. The waker is called (at most once until the next
  // take_wake) after something was pushed; it must return at once.
  void set_waker(std::function<void()> waker);
  // Clears the pending wake, so that the next push wakes again.
  void take_wake();
  // The oldest queued text, or null.
  MessageText pop();
  bool overflowed();
  // No further pushes; queued texts are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::deque<MessageText> queue_;
  std::size_t bytes_ = 0;
  std::size_t byte_cap_;
  bool closed_ = false;
  bool overflowed_ = false;
  bool wake_pending_ = false;
  std::function<void()> waker_;
};

}  // namespace keltro::remote
