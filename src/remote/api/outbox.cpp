/*
 * Queues message texts for one client and keeps two byte counts, the client's own and one shared
 * by the server's clients. A push adds to both and wakes the connection, which clears the wake
 * with take_wake and then pops. Going over the client's cap ends its own queue, while going over
 * the shared one ends the longest queue. Wakers and cuts run after the outbox lock is released,
 * because they may take locks themselves.
 */
#include "remote/api/outbox.h"

#include <malloc.h>

#include <algorithm>

namespace keltro::remote {
namespace {

// A queue at least this large, once freed, is handed back to the system.
constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;

}  // namespace

void OutboxBudget::join(const std::shared_ptr<Outbox>& outbox) {
  std::lock_guard lock(mutex_);
  std::erase_if(members_, [](const std::weak_ptr<Outbox>& member) { return member.expired(); });
  members_.push_back(outbox);
}

void OutboxBudget::leave(const Outbox* outbox) {
  std::lock_guard lock(mutex_);
  std::erase_if(members_, [outbox](const std::weak_ptr<Outbox>& member) {
    auto alive = member.lock();
    return !alive || alive.get() == outbox;
  });
}

bool OutboxBudget::add(std::size_t bytes) {
  // fetch_add returns the total before the addition. With a cap of 100 and 90 queued, 10 more is
  // still within it and 11 more is over; the bytes stay counted either way.
  return queued_.fetch_add(bytes, std::memory_order_relaxed) + bytes > byte_cap_;
}

void OutboxBudget::cut_longest() {
  std::shared_ptr<Outbox> longest;
  {
    std::lock_guard lock(mutex_);
    std::size_t most = 0;
    for (const auto& member : members_) {
      auto alive = member.lock();
      if (alive && alive->queued() > most) {
        most = alive->queued();
        longest = std::move(alive);
      }
    }
  }
  // Called after the budget's lock is released, since cut() takes the outbox's lock. Empty queues
  // are never picked, as the search starts from zero.
  if (longest) longest->cut();
}

std::shared_ptr<Outbox> Outbox::create(std::size_t byte_cap, std::shared_ptr<OutboxBudget> budget) {
  auto outbox = std::make_shared<Outbox>(byte_cap, budget);
  if (budget) budget->join(outbox);
  return outbox;
}

Outbox::~Outbox() {
  if (!budget_) return;
  // Does not take the budget's lock: the last reference may be dropped inside cut_longest() or
  // leave(), which already hold it.
  budget_->release(bytes_);
  // Expired entries are dropped by the budget's next join or leave.
}

void Outbox::push(MessageText text) {
  std::function<void()> wake;
  bool over_budget = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || overflowed_) return;
    const std::size_t size = text->size();
    // bytes_ never exceeds the cap, so the subtraction cannot wrap, whereas a sum with a huge size
    // could. With a cap of 100 and 70 queued, 30 fits and 31 overflows.
    if (size > byte_cap_ - bytes_) {
      wake = overflow_locked();
    } else {
      bytes_ += size;
      queued_.store(bytes_, std::memory_order_relaxed);
      queue_.push_back(std::move(text));
      over_budget = budget_ && budget_->add(size);
      wake = wake_locked();
    }
  }
  if (wake) wake();
  if (over_budget) budget_->cut_longest();
}

void Outbox::cut() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || overflowed_) return;
    wake = overflow_locked();
  }
  if (wake) wake();
}

std::function<void()> Outbox::overflow_locked() {
  overflowed_ = true;
  if (budget_) budget_->release(bytes_);
  // Zeroed so that close() or the destructor does not release the same bytes a second time.
  bytes_ = 0;
  queued_.store(0, std::memory_order_relaxed);
  return wake_locked();
}

std::function<void()> Outbox::wake_locked() {
  if (wake_pending_ || !waker_) return nullptr;
  wake_pending_ = true;
  return waker_;
}

void Outbox::set_waker(std::function<void()> waker) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
    // Catches up on texts pushed before there was a waker, for which no wake was recorded.
    if (!queue_.empty() || overflowed_) wake = wake_locked();
  }
  if (wake) wake();
}

void Outbox::take_wake() {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
}

MessageText Outbox::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty() || overflowed_) return nullptr;
  auto text = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= text->size();
  queued_.store(bytes_, std::memory_order_relaxed);
  if (budget_) budget_->release(text->size());
  return text;
}

bool Outbox::overflowed() {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

void Outbox::close() {
  std::deque<MessageText> dropped;
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped out so that the texts are destroyed after the lock is released.
    dropped.swap(queue_);
    if (budget_) budget_->release(bytes_);
    bytes_ = 0;
    queued_.store(0, std::memory_order_relaxed);
    waker = std::move(waker_);
    waker_ = nullptr;
  }
  if (budget_) budget_->leave(this);
  std::size_t freed = 0;
  for (const auto& text : dropped) {
    // A text also queued for other clients is not freed here, so it does not count. Sizes are
    // summed from the texts because bytes_ is already zero after an overflow.
    if (text.use_count() == 1) freed += text->size();
  }
  dropped.clear();
  if (freed >= kTrimAfter) malloc_trim(0);
}

}  // namespace keltro::remote
