#include "remote/api/outbox.h"

namespace keltro::remote {

void Outbox::push(MessageText text) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || overflowed_) return;
    if (text->size() > byte_cap_ - bytes_) {
      overflowed_ = true;
      queue_.clear();
      bytes_ = 0;
    } else {
      bytes_ += text->size();
      queue_.push_back(std::move(text));
    }
    if (!wake_pending_ && waker_) {
      wake_pending_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

void Outbox::set_waker(std::function<void()> waker) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
    if ((!queue_.empty() || overflowed_) && !wake_pending_ && waker_) {
      wake_pending_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

void Outbox::take_wake() {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
}

MessageText Outbox::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  auto text = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= text->size();
  return text;
}

bool Outbox::overflowed() {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

void Outbox::close() {
  std::function<void()> drop;
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  bytes_ = 0;
  drop = std::move(waker_);
  waker_ = nullptr;
}

}  // namespace keltro::remote
