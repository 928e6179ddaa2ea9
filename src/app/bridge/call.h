#pragma once
// One command call from the page: its name, its arguments and the way back.
//
// A Call is answered exactly once: resolve() with a JSON value or reject()
// with an error text, from any thread; every later answer is ignored (and
// answers false). A Call destroyed unanswered rejects itself with
// "{cmd}: task panicked: call dropped", so no caller ever waits forever.
// Calls move, never copy.
//
// Arguments that could not be read at all (the page's text was not JSON, or
// nested too deep) travel with the call as the reason: the argument reader
// answers it for the first argument the command reads, in the one argument
// error form. Arguments that are JSON but not an object lack every key.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/json/json_text.h"
#include "app/json/strict_parse.h"
#include "core/platform/result.h"

namespace keltro::app {

// The answer as it travels back: ok with the value's JSON text, or not ok
// with the rejection's JSON text (a JSON string for every rejection the
// program makes).
struct Reply {
  bool ok = false;
  std::string json;
  // Only for a call that takes shared answers (take_shared_answers): the
  // value is json + shared + tail.
  core::SharedText shared = {};
  std::string tail = {};
};

// Receives the one Reply of a call; runs on the answering thread and must
// not block (it queues the reply, see OutboundChannel).
using ReplyFn = std::function<void(Reply)>;

class Call {
 public:
  Call(std::string command, nlohmann::json args, ReplyFn reply, RepeatedKeys repeated = {});
  // Arguments as read from their text: the value, or why it could not be read.
  Call(std::string command, core::Result<ParsedJson> args, ReplyFn reply);
  Call(Call&& other) noexcept = default;
  Call& operator=(Call&& other) noexcept;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  const std::string& command() const { return state_->command; }
  const nlohmann::json& args() const { return state_->args; }
  // Keys repeated inside the arguments' objects, pointers relative to args.
  const RepeatedKeys& repeated_keys() const { return state_->repeated; }
  // Why the arguments could not be read; empty when they could.
  const std::string& args_unreadable() const { return state_->unreadable; }

  // A value with a shared middle is handed on in its pieces to a host that
  // takes them, else joined here.
  bool resolve(JsonText value);
  // The host writes shared answers as they come (set before the call starts).
  void take_shared_answers() { state_->shared_answers = true; }
  // Rejects with the text as a JSON string.
  bool reject(std::string_view text);
  // Answers a command's result: its value, or its error text.
  bool answer(core::Result<JsonText> result);
  bool answered() const { return state_ && state_->answered.load(std::memory_order_acquire); }

 private:
  struct State {
    std::string command;
    nlohmann::json args;
    RepeatedKeys repeated;
    std::string unreadable;
    ReplyFn reply;
    bool shared_answers = false;
    std::atomic<bool> answered{false};
  };
  bool send(Reply reply);
  void drop();

  std::unique_ptr<State> state_;
};

}  // namespace keltro::app
