#pragma once
// The one ordered way out to the page: events and answers share a single
// queue, so every event a command causes (sent on the command's thread
// before it answers) leaves before that command's answer, and the events of
// one thread leave in the order that thread sent them.
//
// Producers (any thread) never block for long: they append and return. One
// consumer (the shell's event loop, the command host's writer) takes the
// items in order. Events pushed while the page does not listen are dropped;
// answers are always kept.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/call.h"

namespace keltro::app {

struct Outbound {
  enum class Kind { event, reply };
  Kind kind = Kind::event;
  std::string name;          // event: its name
  std::uint64_t ticket = 0;  // reply: the consumer's number for the call
  bool ok = false;           // reply: resolved or rejected
  std::string json;          // event payload or reply value / rejection
  // A big part shared with its producer (a whole board's text), so that no
  // thread copies it before the consumer writes it: the text is then
  // json + shared + tail.
  core::SharedText shared;
  std::string tail;

  std::size_t size() const { return json.size() + (shared ? shared.size() + tail.size() : 0); }
  // The text in pieces, the shared part not copied.
  core::SharedText pieces() const;
  void append_to(std::string& out) const {
    out.append(json);
    if (!shared) return;
    shared.append_to(out);
    out.append(tail);
  }
};

class OutboundChannel {
 public:
  // `wake` runs (on the producing thread, without the channel's lock) when
  // an item arrives in an empty queue; a consumer on an event loop uses it
  // to schedule a drain. Optional.
  explicit OutboundChannel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  void push_event(std::string name, std::string payload_json);
  void push_event_shared(std::string name, core::SharedText payload_json);
  void push_reply(std::uint64_t ticket, Reply reply);
  // A ReplyFn that pushes a call's reply under this ticket; it keeps the
  // channel alive.
  static ReplyFn reply_to(std::shared_ptr<OutboundChannel> channel, std::uint64_t ticket);

  // Events before the first set_listening(true) are dropped.
  void set_listening(bool listening);
  bool listening() const;

  // Takes every queued item, in order (no wait).
  std::vector<Outbound> take_all();

 private:
  void push(Outbound item);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Outbound> queue_;
  bool listening_ = false;
};

}  // namespace keltro::app
