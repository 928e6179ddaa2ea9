/*
 * Runs one WebSocket server at a time and sends changes to its subscribed clients. A start retires
 * the old server, waits for its sockets, then puts a new context and its listeners into running_;
 * what must outlive that, such as sinks and UI switches, sits in shared_, which the new context
 * receives. Switch and fader publishers hold the slot lock while they queue texts in the clients'
 * outboxes, and push nothing without a server. Faders are compared with the last pushed rows;
 * library changes go through the library feed.
 */
#include "remote/api/control_api.h"

#include <utility>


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
  // last_error_ is written here alone, so a direct start() that fails returns its error without
  // touching it. Disabling the server clears an earlier error.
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
    // This also picks up a server that an earlier stop() left behind, so a stop followed by a
    // start waits for the old sockets too. As a result retiring_ is empty whenever a server runs,
    // and moving one into it overwrites nothing.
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
  // The old server is already gone here, so a failed bind leaves none running: port() gives
  // nothing until a later start succeeds.
  if (!listeners) return core::fail(listeners.error());
  std::lock_guard slot(slot_mutex_);
  running_ = RunningServer{std::move(context), std::move(*listeners)};
  return core::ok();
}

// Does not wait for the sockets: the cancelled listeners stay in retiring_ for the next start() to
// wait on, or until this object is destroyed. Taking start_mutex_ first makes a stop during a
// start wait and then stop the new server.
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

// The caller shares ownership, so the context stays valid after a restart, though it then belongs
// to a replaced server.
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
  // The comparison uses the local copies, so ui_mutex is already free when push_entries takes the
  // slot and registry locks.
  auto entries = ui_switch_entries(old_switches, switches);
  if (!entries.empty()) push_entries(entries);
}

namespace {

// With the registry lock held: each client the entries it subscribed to.
void push_matching_entries(ServerContext& context, const std::vector<ChangedEntry>& entries) {
  for (auto& [id, client] : context.registry) {
    auto matched = matching_entries(entries, client.subscriptions);
    if (matched.empty()) continue;
    client.outbox->push(std::make_shared<const std::string>(update_message(nest_paths(matched))));
  }
}

}  // namespace

void ControlApi::push_entries(const std::vector<ChangedEntry>& entries) {
  std::lock_guard slot(slot_mutex_);
  if (!running_) return;
  auto& context = *running_->context;
  std::lock_guard registry(context.registry_mutex);
  push_matching_entries(context, entries);
}

void ControlApi::set_library_reader(LibraryReader reader) { shared_->library->set_reader(std::move(reader)); }

void ControlApi::publish_library() { shared_->library->changed(running_context()); }

void ControlApi::publish_library(const core::Board& board, bool readable) {
  LibraryState state{core::make_board_snapshot(board), readable};
  // The reader must be in place before the change is announced, or the feed could still read the
  // previous board.
  set_library_reader([state] { return std::optional<LibraryState>(state); });
  publish_library();
}

namespace {

// The clients' messages for changed rows: one text shared by every client
// that takes all the changes, one of its own for a client that takes some.
void push_row_changes(ServerContext& context, const FaderRows& rows, const std::vector<FaderLeafChange>& changes) {
  MessageText all;
  std::vector<FaderLeafChange> matched;
  std::string path;
  for (auto& [id, client] : context.registry) {
    if (client.subscriptions.empty()) continue;
    bool takes_all = false;
    for (const auto& subscription : client.subscriptions) {
      takes_all = takes_all || subscription_matches(subscription, kFadersPath);
    }
    matched.clear();
    if (!takes_all) {
      for (const auto& change : changes) {
        fader_leaf_path(path, change);
        for (const auto& subscription : client.subscriptions) {
          if (subscription_matches(subscription, path)) {
            matched.push_back(change);
            break;
          }
        }
      }
      if (matched.empty()) continue;
    }
    // matched keeps the order of changes and, through the break above, takes each one at most
    // once, so equal sizes mean equal lists. Of five changes, a client that matches all five gets
    // the shared text, one that matches two gets its own.
    if (takes_all || matched.size() == changes.size()) {
      if (!all) all = std::make_shared<const std::string>(fader_update_message(rows, changes));
      client.outbox->push(all);
    } else {
      client.outbox->push(std::make_shared<const std::string>(fader_update_message(rows, matched)));
    }
  }
}

}  // namespace

void ControlApi::publish_fader_rows(FaderRows rows) {
  auto value = std::make_shared<const FaderTreeValue>(std::move(rows));
  // Released once no lock is held.
  ServerContext::FaderTree replaced;
  ServerContext::FaderTree replaced_pushed;
  std::lock_guard slot(slot_mutex_);
  if (!running_) return;
  auto& context = *running_->context;
  {
    std::lock_guard lock(context.fader_tree_mutex);
    replaced = std::exchange(context.fader_tree, value);
  }
  std::lock_guard registry(context.registry_mutex);
  // The pushed tree stays as it was, so the next publish that finds a client compares with those
  // older rows. A fader switched on while nobody was connected is therefore still reported then.
  if (context.registry.empty()) return;
  std::vector<FaderLeafChange> changes;
  {
    std::lock_guard pushed(context.pushed_fader_tree_mutex);
    changes = changed_fader_leaves(value->rows(), context.pushed_fader_tree->rows());
    if (changes.empty()) return;
    replaced_pushed = std::exchange(context.pushed_fader_tree, value);
  }
  push_row_changes(context, value->rows(), changes);
}

}  // namespace keltro::remote
