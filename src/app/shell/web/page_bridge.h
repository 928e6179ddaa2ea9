#pragma once
// What the shell and the page say to each other, apart from the web view: the
// bridge script with its per-run secret, the check of a page message, the
// answer record and the script that delivers events. Replies and events leave
// through one ordered queue, so an event a command causes reaches the page
// before that command's answer.

#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::shell {

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_bridge_secret();

// The bridge script with the secret in place.
std::string bridge_script(std::string_view secret);

// One command call from the page.
struct PageCall {
  std::string cmd;
  nlohmann::json args;  // always an object
};

// Checks a message's secret (in constant time) and reads its arguments, which
// arrive as JSON text and must be an object.
core::Result<PageCall> read_page_call(std::string_view secret, std::string_view given_secret,
                                      std::string cmd, std::string_view args_json);

// {"ok":true,"value":...} or {"ok":false,"error":...} from JSON texts.
std::string answer_record(bool ok, std::string_view value_json);

// The script that hands events (name, payload JSON text) to the page.
std::string deliver_events_script(std::span<const std::pair<std::string, std::string>> events);

// The ordered outbound queue. Any thread pushes; the event-loop thread takes.
// `wake` runs (outside the lock) when the queue turns non-empty.
class OutboundQueue {
 public:
  struct Item {
    // An event when `reply` is empty, else an answer handed to `reply`.
    std::string name;
    std::string json;
    std::function<void(const std::string& record)> reply;
  };

  explicit OutboundQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push_event(std::string name, std::string payload_json);
  void push_answer(std::function<void(const std::string&)> reply, bool ok, std::string value_json);
  std::deque<Item> take();

 private:
  void push(Item item);

  std::mutex mutex_;
  std::deque<Item> items_;
  std::function<void()> wake_;
};

}  // namespace keltro::shell
