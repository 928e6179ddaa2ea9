/*
 * Queues events and replies under one mutex and wakes the consumer when the queue stops being
 * empty. The push_ functions build an item and hand it to push, which drops or appends it;
 * take_all then empties the queue in one step.
 */
#include "app/bridge/outbound_channel.h"

namespace keltro::app {

void OutboundChannel::push(Outbound item) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (item.kind == Outbound::Kind::event && !listening_) return;
    was_empty = queue_.empty();
    queue_.push_back(std::move(item));
  }
  // One wake covers the whole backlog: three pushes before a drain wake once, so the consumer must
  // take everything each time. It may also find nothing, when an earlier drain already took the
  // item.
  if (was_empty && wake_) wake_();
}

void OutboundChannel::push_event(std::string name, std::string payload_json) {
  Outbound item;
  item.kind = Outbound::Kind::event;
  item.name = std::move(name);
  item.json = std::move(payload_json);
  push(std::move(item));
}

void OutboundChannel::push_event_shared(std::string name, core::SharedText payload_json) {
  Outbound item;
  item.kind = Outbound::Kind::event;
  item.name = std::move(name);
  item.shared = std::move(payload_json);
  push(std::move(item));
}

void OutboundChannel::push_reply(std::uint64_t ticket, Reply reply) {
  Outbound item;
  item.kind = Outbound::Kind::reply;
  item.ticket = ticket;
  item.ok = reply.ok;
  item.json = std::move(reply.json);
  item.shared = std::move(reply.shared);
  item.tail = std::move(reply.tail);
  push(std::move(item));
}

core::SharedText Outbound::pieces() const {
  std::vector<core::SharedText::Piece> all{std::make_shared<const std::string>(json)};
  all.insert(all.end(), shared.pieces().begin(), shared.pieces().end());
  all.push_back(std::make_shared<const std::string>(tail));
  return core::SharedText(std::move(all));
}

ReplyFn OutboundChannel::reply_to(std::shared_ptr<OutboundChannel> channel, std::uint64_t ticket) {
  return [channel = std::move(channel), ticket](Reply reply) { channel->push_reply(ticket, std::move(reply)); };
}

void OutboundChannel::set_listening(bool listening) {
  // Turning listening off stops new events only; those already queued are still delivered.
  std::lock_guard lock(mutex_);
  listening_ = listening;
}

bool OutboundChannel::listening() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

std::vector<Outbound> OutboundChannel::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<Outbound> items(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  // Moved-from items still count as elements: without this the next push would see a non-empty
  // queue and skip the wake.
  queue_.clear();
  return items;
}

}  // namespace keltro::app
