// One Control API request and its reply.

#include <atomic>
#include <cmath>
#include <exception>

#include "core/platform/json_writer.h"
#include "core/platform/json_read.h"
#include "core/platform/quoted_text.h"
#include "core/settings/json_depth.h"
#include "core/settings/ui_state.h"
#include "core/system/sha256.h"
#include "remote/api/control_api.h"

namespace keltro::remote {
namespace {

// Applied to the raw text before parsing; it also bounds the recursion of has_non_finite.
constexpr std::size_t kMaxDepth = 127;
// The members of "/general" that can be subscribed to. `get` looks in general_info instead, so a
// member added there also needs its name here before a client can subscribe to it.
constexpr std::string_view kGeneralKeys[] = {"_activewebsockets", "_api_version",     "_firmware_version",
                                             "_hardwareserial",   "_maxwebsockets",   "_systemfrequency",
                                             "_uptime"};

// A request after reading, with defaults for what the client left out: empty text, or null for
// `msg_id` and `payload`.
struct Request {
  std::string method;
  nlohmann::json msg_id;
  std::string path;
  nlohmann::json payload;
  std::string token;
};

// A member of another type counts as missing, so a numeric "path" reads as the empty path and is
// refused later as an invalid one.
std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing member and an explicit null look the same to the caller; a request without "msgID" is
// answered with a null one.
nlohmann::json any_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found != object.end() ? *found : nlohmann::json(nullptr);
}

// A number too large for a 64-bit float reads as infinity; such a text is
// not a request.
bool has_non_finite(const nlohmann::json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_array() || value.is_object()) {
    for (const auto& element : value) {
      if (has_non_finite(element)) return true;
    }
  }
  return false;
}

// Answers one request of one client. Reads, authentication, subscriptions and fader writes are
// answered on the calling thread; library and UI changes move the whole object to the set worker
// and are answered there. The client is kept as a number and looked up under `registry_mutex`
// whenever its entry is needed, so a client that has gone meanwhile is simply not found.
class Exchange {
 public:
  Exchange(std::shared_ptr<ServerContext> context, std::uint32_t client, Request request)
      : context_(std::move(context)), client_(client), request_(std::move(request)) {}

  void run() {
    const auto& method = request_.method;
    if (method == "get") return get();
    if (method == "set") return set();
    if (method == "auth") return auth();
    if (method == "subscribe" || method == "unsubscribe") return subscription(method == "subscribe");
    fail(api_errors::invalid_path());
  }

 private:
  // Echoes the path as the client sent it, trailing slashes included, even where the lookup used
  // the trimmed form.
  void reply(std::optional<std::string_view> payload_text, std::optional<ApiError> error) {
    send_to_client(*context_, client_, reply_text(request_.method, request_.msg_id, request_.path, payload_text, error));
  }
  void succeed(const nlohmann::json& payload) { reply(core::json_text(payload), std::nullopt); }
  void succeed_text(std::string_view payload_text) { reply(payload_text, std::nullopt); }
  void succeed_empty() { reply(std::nullopt, std::nullopt); }
  void fail(ApiError error) { reply(std::nullopt, std::move(error)); }

  ApiShared& shared() { return *context_->shared; }

  // Copies the switches under the lock, so that a reply shows one moment and is built and sent
  // without holding `ui_mutex`.
  core::UiSettings ui_snapshot() {
    std::lock_guard lock(shared().ui_mutex);
    return shared().ui;
  }

  void get() {
    const std::string_view path = request_.path;
    // The UI, library and fader-list paths ignore trailing slashes. The "/general" and
    // single-fader branches use the raw path, so "/general/" looks up a member with an empty name.
    const auto trimmed = trim_trailing_slashes(path);
    auto ui = parse_ui_path(trimmed);
    if (std::holds_alternative<UiAllSwitches>(ui)) return succeed(core::ui_settings_to_value(ui_snapshot()));
    if (auto* one = std::get_if<UiOneSwitch>(&ui)) return succeed(core::ui_switch(ui_snapshot(), one->index));
    if (std::holds_alternative<UiForeignSwitch>(ui)) return fail(api_errors::invalid_path());
    if (trimmed == "/keltro" || trimmed == "/keltro/library") {
      auto value = get_library(shared(), trimmed);
      if (auto* error = std::get_if<ApiError>(&value)) return fail(std::move(*error));
      return succeed_text(std::get<std::string>(value));
    }
    if (path == "/general") return succeed(general_info(*context_));
    if (path.starts_with("/general/")) {
      auto general = general_info(*context_);
      // 9 is the length of "/general/".
      auto found = general.find(std::string(path.substr(9)));
      if (found == general.end()) return fail(api_errors::invalid_path());
      return succeed(*found);
    }
    if (trimmed == kFadersPath) return succeed(*context_->current_fader_tree());
    if (auto index = parse_fader_index(path)) {
      // Fetched once, so that the lookup and the end test below refer to the same tree.
      const auto tree = context_->current_fader_tree();
      // Rebuilding the key from the parsed number lets "+3" and "03" find fader "3".
      auto found = tree->find(std::to_string(*index));
      if (found == tree->end()) return fail(api_errors::invalid_path());
      return succeed(*found);
    }
    if (auto split = split_fader_path(path)) {
      const auto tree = context_->current_fader_tree();
      auto entry = tree->find(std::to_string(split->first));
      if (entry == tree->end() || !entry->is_object()) return fail(api_errors::invalid_path());
      auto leaf = entry->find(std::string(split->second));
      if (leaf == entry->end()) return fail(api_errors::invalid_path());
      return succeed(*leaf);
    }
    fail(api_errors::invalid_path());
  }

  // A client without a registry entry counts as not authenticated.
  bool authenticated() {
    std::lock_guard lock(context_->registry_mutex);
    auto found = context_->registry.find(client_);
    return found != context_->registry.end() && found->second.authenticated;
  }

  void set() {
    // Comes before the path is looked at, so an unauthenticated client gets the same error for
    // every path.
    if (!authenticated()) return fail(api_errors::authentication_required());
    const std::string_view path = request_.path;
    const auto trimmed = trim_trailing_slashes(path);
    auto ui = parse_ui_path(trimmed);
    if (std::holds_alternative<UiForeignSwitch>(ui)) return fail(api_errors::invalid_path());
    if (std::holds_alternative<UiAllSwitches>(ui) || std::holds_alternative<UiOneSwitch>(ui)) {
      // Set when the path names one switch, so that the reply carries that switch's value instead
      // of all of them.
      std::optional<std::size_t> single;
      UiChanges changes;
      if (auto* one = std::get_if<UiOneSwitch>(&ui)) {
        auto value = ui_switch_value(request_.payload);
        if (!value) return fail(api_errors::invalid_params());
        single = one->index;
        changes.emplace_back(one->index, *value);
      } else {
        auto read = ui_switches_from_payload(request_.payload);
        if (!read) return fail(api_errors::invalid_params());
        changes = std::move(*read);
      }
      // Copied under `sinks_mutex` and called after its release, so a slow sink does not hold up
      // other users of the mutex. The library and fader sinks below are handled the same way.
      UiSink sink;
      {
        std::lock_guard lock(shared().sinks_mutex);
        sink = shared().ui_sink;
      }
      if (!sink) return fail(api_errors::internal("this Control API cannot change the UI switches"));
      return change_ui_task(std::move(sink), std::move(changes), single);
    }
    if (trimmed == "/keltro/library") {
      LibrarySink sink;
      {
        std::lock_guard lock(shared().sinks_mutex);
        sink = shared().library_sink;
      }
      if (!sink) return fail(api_errors::internal("this Control API cannot replace the library"));
      return replace_library_task(std::move(sink));
    }
    auto split = split_fader_path(path);
    auto command = split ? parse_fader_leaf(split->second, request_.payload) : std::nullopt;
    // An unknown path and an unsuitable value both end here, so `set` answers invalid params where
    // `get` would answer invalid path.
    if (!command) return fail(api_errors::invalid_params());
    FaderSink sink;
    {
      std::lock_guard lock(shared().sinks_mutex);
      sink = shared().fader_sink;
    }
    if (!sink) return fail(api_errors::internal("this Control API cannot move faders"));
    // Runs on the calling thread and reports no result here; the reply repeats the requested
    // value, not one read back from the fader.
    sink(split->first, *command);
    succeed(request_.payload);
  }

  // Queues `work` for the server's set worker, which answers the request;
  // `failure_form` turns a failure of the work into the reply's error.
  template <class Work>
  void in_background(Work work, std::string failure_form) {
    // Shared by all requests that use the same kind of work; the number only serves to tell tasks
    // apart in error messages.
    static std::atomic<std::uint64_t> next_task{1};
    const auto task = next_task.fetch_add(1);
    // Moves this object's members out, so only `self` may be used from here on, and callers return
    // right after this call. Ownership is shared because both the queued body and the refusal
    // branch below need the exchange.
    auto self = std::make_shared<Exchange>(std::move(*this));
    auto body = [self, work = std::move(work), failure_form, task]() mutable {
      // Turns an exception from the work into an error reply, so that the client gets an answer
      // and the worker does not see the exception.
      try {
        work(*self);
      } catch (const std::exception& failure) {
        self->fail(api_errors::internal(
            fmt::format(fmt::runtime(failure_form), fmt::format("task {} panicked with message {}", task,
                                                                 core::quoted_text(failure.what())))));
      } catch (...) {
        // The form holds one placeholder: for task 7 a UI change gives "changing the UI switches
        // failed: task 7 panicked".
        self->fail(api_errors::internal(fmt::format(fmt::runtime(failure_form), fmt::format("task {} panicked", task))));
      }
    };
    auto& worker = self->context_->set_worker;
    // When the worker refuses the job, its body will not answer, so the reply is sent from here.
    // `body` has been moved from by then, which is why it took a copy of `failure_form`.
    if (!worker.post(std::move(body))) {
      self->fail(
          api_errors::internal(fmt::format(fmt::runtime(failure_form), fmt::format("task {} was cancelled", task))));
    }
  }

  void replace_library_task(LibrarySink sink) {
    in_background(
        [sink = std::move(sink)](Exchange& exchange) {
          auto result = sink(exchange.request_.payload);
          // A subscribed requester hears of the new library before the reply.
          exchange.shared().library->settle();
          if (result) return exchange.succeed(playout::replace_summary_json(*result));
          // An invalid library is answered with its list of problems, a storage failure with its
          // text alone.
          if (auto* invalid = std::get_if<playout::ReplaceInvalid>(&result.error())) {
            return exchange.fail(invalid_library_error(invalid->problems));
          }
          exchange.fail(api_errors::internal(
              "the library could not be stored: " + std::get<playout::ReplaceStore>(result.error()).text));
        },
        "replacing the library failed: {}");
  }

  void change_ui_task(UiSink sink, UiChanges changes, std::optional<std::size_t> single) {
    in_background(
        [sink = std::move(sink), changes = std::move(changes), single](Exchange& exchange) {
          auto result = sink(changes);
          if (!result) return exchange.fail(api_errors::internal("the UI switches could not be stored: " + result.error()));
          // Taken from the settings the sink returned, not from the request, so the client sees
          // the state after the change.
          if (single) return exchange.succeed(core::ui_switch(*result, *single));
          exchange.succeed(core::ui_settings_to_value(*result));
        },
        "changing the UI switches failed: {}");
  }

  void auth() {
    const auto& configured = context_->token;
    // With no token configured every attempt is refused before the comparison, so a request that
    // also lacks one cannot match.
    if (configured.empty()) return fail(api_errors::authentication_required());
    // Digests of both compared without an early exit: neither the place of
    // the first difference nor the token's length shows in the time taken.
    const auto expected = core::sha256(configured);
    const auto given = core::sha256(request_.token);
    unsigned difference = 0;
    // Gathers the differing bits of each byte pair; the result is 0 only when the digests agree in
    // every byte.
    for (std::size_t i = 0; i < expected.size(); ++i) difference |= expected[i] ^ given[i];
    if (difference != 0) return fail(api_errors::authentication_failed());
    {
      std::lock_guard lock(context_->registry_mutex);
      auto found = context_->registry.find(client_);
      // The flag belongs to the client's entry, so later `set` requests of the same client pass. A
      // failed attempt returns earlier and leaves a flag already set untouched.
      if (found != context_->registry.end()) found->second.authenticated = true;
    }
    succeed_empty();
  }

  // Expects the trimmed path. Fader paths are checked against the current tree, so a fader or leaf
  // must exist when the client subscribes; the other paths come from fixed names.
  bool subscribable(std::string_view trimmed) {
    if (trimmed == "/general" || trimmed == "/keltro" || trimmed == "/keltro/ui" || trimmed == "/keltro/library" ||
        trimmed == kFadersPath) {
      return true;
    }
    if (trimmed.starts_with("/general/")) {
      auto key = trimmed.substr(9);
      for (auto known : kGeneralKeys) {
        if (key == known) return true;
      }
      return false;
    }
    if (std::holds_alternative<UiOneSwitch>(parse_ui_path(trimmed))) return true;
    if (trimmed.starts_with(kFaderPrefix)) {
      auto rest = trimmed.substr(kFaderPrefix.size());
      auto slash = rest.find('/');
      const auto tree = context_->current_fader_tree();
      // Looked up as text and not parsed as in `get`, because subscriptions are later compared
      // byte for byte and must use the tree's own spelling. Without a slash, `substr` takes the
      // whole rest.
      auto entry = tree->find(std::string(rest.substr(0, slash)));
      if (entry == tree->end()) return false;
      if (slash == std::string_view::npos) return true;
      return entry->is_object() && entry->contains(std::string(rest.substr(slash + 1)));
    }
    return false;
  }

  void subscription(bool subscribe) {
    // The trimmed form is what gets stored: subscription_matches expects the slash behind the
    // subscription, so a stored "/keltro/ui/" would not match "/keltro/ui/a".
    const auto trimmed = trim_trailing_slashes(request_.path);
    if (trimmed.empty() || !subscribable(trimmed)) return fail(api_errors::invalid_path());
    {
      std::lock_guard lock(context_->registry_mutex);
      auto found = context_->registry.find(client_);
      if (found != context_->registry.end()) {
        auto& subscriptions = found->second.subscriptions;
        if (subscribe) {
          // Keeps each path once per client, so subscribing again changes nothing and still
          // succeeds.
          if (std::find(subscriptions.begin(), subscriptions.end(), trimmed) == subscriptions.end()) {
            subscriptions.emplace_back(trimmed);
          }
        } else {
          // Removes only the exact path: leaving "/keltro/ui" does not end a subscription to
          // "/keltro". Removing a path that was not subscribed also succeeds.
          std::erase(subscriptions, trimmed);
        }
      }
    }
    // Library pushes from now on are compared with the library as it is now.
    if (subscribe && subscription_matches(trimmed, "/keltro/library")) shared().library->subscribed();
    succeed_empty();
  }

  // Shared ownership keeps the server's state alive while a task waits in the queue.
  std::shared_ptr<ServerContext> context_;
  std::uint32_t client_;
  Request request_;
};

}  // namespace

// Text that is too deep, not JSON or holds a non-finite number gets no reply. Valid JSON of
// another shape does: [1] has no method, so it is answered with invalid path and a null "msgID".
void handle_text(const std::shared_ptr<ServerContext>& context, std::uint32_t client, std::string_view text) {
  // Checked first so that overly deep text does not reach the parser.
  if (core::json_too_deep_offset(text, kMaxDepth) != std::string_view::npos) return;
  auto parsed = core::parse_json(text);
  if (!parsed || has_non_finite(*parsed)) return;
  const nlohmann::json& value = *parsed;
  Request request;
  request.method = string_member(value, "method");
  request.msg_id = any_member(value, "msgID");
  request.path = string_member(value, "path");
  request.payload = any_member(value, "payload");
  request.token = string_member(value, "token");
  // The temporary ends with this statement; work that has to outlast it was moved into a shared
  // copy by `in_background`.
  Exchange(context, client, std::move(request)).run();
}

}  // namespace keltro::remote
