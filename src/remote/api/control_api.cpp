#include "remote/api/control_api.h"

#include <utility>

#include "core/board/board_json.h"
#include "core/platform/canonical_json.h"

namespace keltro::remote {

ControlApi::ControlApi(std::shared_ptr<PeerGate> gate, ControlApiOptions options)
    : gate_(std::move(gate)), options_(options), shared_(std::make_shared<ApiShared>()) {}

ControlApi::~ControlApi() { stop(); }

core::Status ControlApi::apply_settings(const WsApiSettings& settings) {
  core::Status result;
  if (settings.enabled) {
    if (auto started = start(settings.port, settings.token); !started) {
      result = core::fail("WebSocket API port {}: {}", settings.port, started.error());
    }
  } else {
    stop();
  }
  std::lock_guard lock(error_mutex_);
  last_error_ = result ? std::string() : result.error();
  return result;
}

core::Status ControlApi::start(std::uint16_t port, std::string token) {
  // One start or stop at a time. The slot lock is held only to swap the
  // running server, never across the wait below: the publishers take it
  // from the event sinks, which must never wait behind a restart.
  std::lock_guard starting(start_mutex_);
  std::unique_ptr<ListenerSet> retiring;
  {
    std::lock_guard slot(slot_mutex_);
    if (running_) {
      running_->listeners->cancel();
      retiring_ = std::move(running_->listeners);
      running_.reset();
    }
    retiring = std::move(retiring_);
  }
  // The replaced server's sockets close on their own threads; binding the
  // port before they did would fail.
  if (retiring) {
    retiring->wait_closed(options_.release_wait);
    retiring.reset();
  }
  auto context = std::make_shared<ServerContext>(std::move(token), shared_, options_.max_clients);
  auto handler = [](const std::shared_ptr<ServerContext>& server, std::uint32_t client, std::string text) {
    handle_text(server, client, text);
  };
  auto listeners = start_listeners(port, context, gate_, handler, options_.limits);
  if (!listeners) return core::fail(listeners.error());
  std::lock_guard slot(slot_mutex_);
  running_ = RunningServer{std::move(context), std::move(*listeners)};
  return core::ok();
}

void ControlApi::stop() {
  std::lock_guard starting(start_mutex_);
  std::lock_guard slot(slot_mutex_);
  if (!running_) return;
  running_->listeners->cancel();
  retiring_ = std::move(running_->listeners);
  running_.reset();
}

bool ControlApi::is_running() {
  std::lock_guard slot(slot_mutex_);
  return running_.has_value();
}

std::string ControlApi::last_error() {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

std::optional<std::uint16_t> ControlApi::port() {
  std::lock_guard slot(slot_mutex_);
  if (!running_) return std::nullopt;
  return running_->listeners->port();
}

std::shared_ptr<ServerContext> ControlApi::running_context() {
  std::lock_guard slot(slot_mutex_);
  return running_ ? running_->context : nullptr;
}

void ControlApi::set_fader_sink(FaderSink sink) {
  std::lock_guard lock(shared_->sinks_mutex);
  shared_->fader_sink = std::move(sink);
}

void ControlApi::set_library_sink(LibrarySink sink) {
  std::lock_guard lock(shared_->sinks_mutex);
  shared_->library_sink = std::move(sink);
}

void ControlApi::set_ui_sink(UiSink sink) {
  std::lock_guard lock(shared_->sinks_mutex);
  shared_->ui_sink = std::move(sink);
}

void ControlApi::publish(const core::UiSettings& switches) {
  core::UiSettings old_switches;
  {
    std::lock_guard lock(shared_->ui_mutex);
    old_switches = std::exchange(shared_->ui, switches);
  }
  auto entries = ui_switch_entries(old_switches, switches);
  if (!entries.empty()) push_entries(entries);
}

void ControlApi::push_entries(const std::vector<ChangedEntry>& entries) {
  std::lock_guard slot(slot_mutex_);
  if (!running_) return;
  auto& context = *running_->context;
  std::lock_guard registry(context.registry_mutex);
  for (auto& [id, client] : context.registry) {
    auto matched = matching_entries(entries, client.subscriptions);
    if (matched.empty()) continue;
    client.outbox->push(std::make_shared<const std::string>(update_message(nest_paths(matched))));
  }
}

void ControlApi::publish_library(const core::Board& board, bool readable) {
  auto value = core::board_to_value(board);
  if (!value) return;  // a card position JSON cannot carry: nothing to publish
  auto text = std::make_shared<const std::string>(core::canonical_json(*value));
  {
    std::lock_guard lock(shared_->library_mutex);
    auto& stored = shared_->library;
    if (stored && stored->readable == readable && *stored->text == *text) return;
    stored = LibrarySnapshot{text, std::move(*value), readable};
  }
  if (!readable) return;

  std::lock_guard slot(slot_mutex_);
  if (!running_) return;
  auto& context = *running_->context;
  std::lock_guard registry(context.registry_mutex);
  MessageText message;  // built once, for the first subscriber met
  for (auto& [id, client] : context.registry) {
    bool wanted = false;
    for (const auto& subscription : client.subscriptions) {
      wanted = wanted || subscription_matches(subscription, "/keltro/library");
    }
    if (!wanted) continue;
    if (!message) {
      std::string update;
      update.reserve(text->size() + 64);
      update += R"({"method":"update","payload":{"keltro":{"library":)";
      update += *text;
      update += "}}}";
      message = std::make_shared<const std::string>(std::move(update));
    }
    client.outbox->push(message);
  }
}

namespace {

bool is_integer(const nlohmann::json& value) { return value.is_number_integer(); }

// Equal JSON: the same type, for numbers the same kind (integer or
// floating) and value, element by element for arrays and objects.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    if (is_integer(a) != is_integer(b)) return false;
    if (!is_integer(a)) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const auto& unsigned_one = a.is_number_unsigned() ? a : b;
      const auto& signed_one = a.is_number_unsigned() ? b : a;
      return signed_one.get<std::int64_t>() >= 0 &&
             static_cast<std::uint64_t>(signed_one.get<std::int64_t>()) == unsigned_one.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::vector<ChangedEntry> changed_leaves(const nlohmann::json& tree, const nlohmann::json& pushed) {
  std::vector<ChangedEntry> changes;
  for (auto member = tree.begin(); member != tree.end(); ++member) {
    if (!member->is_object()) continue;
    const nlohmann::json* old_member = nullptr;
    if (auto found = pushed.find(member.key()); found != pushed.end() && found->is_object()) old_member = &*found;
    for (auto leaf = member->begin(); leaf != member->end(); ++leaf) {
      if (old_member != nullptr) {
        auto old_leaf = old_member->find(leaf.key());
        if (old_leaf != old_member->end() && same_json(*old_leaf, leaf.value())) continue;
      }
      changes.emplace_back(std::string(kFadersPath) + "/" + member.key() + "/" + leaf.key(), leaf.value());
    }
  }
  return changes;
}

}  // namespace

void ControlApi::publish_fader_tree(nlohmann::json tree) {
  auto shared = std::make_shared<const nlohmann::json>(std::move(tree));
  ServerContext::FaderTree replaced;  // released once no lock is held
  std::lock_guard slot(slot_mutex_);
  if (!running_) return;
  auto& context = *running_->context;
  {
    std::lock_guard lock(context.fader_tree_mutex);
    replaced = std::exchange(context.fader_tree, shared);
  }
  std::lock_guard registry(context.registry_mutex);
  if (context.registry.empty()) return;
  std::vector<ChangedEntry> changes;
  {
    std::lock_guard pushed(context.pushed_fader_tree_mutex);
    if (!shared->is_object()) return;
    changes = changed_leaves(*shared, *context.pushed_fader_tree);
    if (changes.empty()) return;
    context.pushed_fader_tree = std::move(shared);
  }
  for (auto& [id, client] : context.registry) {
    if (client.subscriptions.empty()) continue;
    auto matched = matching_entries(changes, client.subscriptions);
    if (matched.empty()) continue;
    client.outbox->push(std::make_shared<const std::string>(update_message(nest_paths(matched))));
  }
}

}  // namespace keltro::remote
