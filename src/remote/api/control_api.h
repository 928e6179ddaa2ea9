#pragma once
// The Control API: the one JSON-over-WebSocket remote control of the
// process. The ControlApi keeps what outlives a restart of its server (the
// library and UI-switch snapshots, the three sinks the hub installs, the
// kept start error) and the running server, replaced by every start.
//
// Lock order: the running-server slot, then a server's fader tree, then its
// client registry, then its pushed fader tree; the library snapshot before
// the UI snapshot. Sinks are called with no lock held.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board/board.h"
#include "core/platform/result.h"
#include "core/settings/ui_settings.h"
#include "playout/library_replace.h"
#include "remote/api/api_protocol.h"
#include "remote/api/fader_rows.h"
#include "remote/api/library_feed.h"
#include "remote/api/peer_gate.h"
#include "remote/api/server_context.h"
#include "remote/api/ws_api_settings.h"
#include "remote/api/ws_server.h"

namespace keltro::remote {

// Takes a fader write; must return at once (it runs on the connection).
using FaderSink = std::function<void(std::uint32_t fader, const FaderCommand& command)>;
// Replaces the library by a set's payload: what the replacement did or why
// it did not take place.
using LibrarySink =
    std::function<std::expected<playout::ReplaceSummary, playout::ReplaceError>(const nlohmann::json& library)>;
// Applies UI-switch changes: the resulting switches or the error text.
using UiSink = std::function<core::Result<core::UiSettings>(const UiChanges& changes)>;

// The parts of the Control API that every server of the process shares.
struct ApiShared {
  const std::shared_ptr<LibraryFeed> library = std::make_shared<LibraryFeed>();

  std::mutex ui_mutex;
  core::UiSettings ui;

  std::mutex sinks_mutex;
  FaderSink fader_sink;
  LibrarySink library_sink;
  UiSink ui_sink;
};

struct ControlApiOptions {
  ServerLimits limits;
  std::size_t max_clients = 10;
  // How long a start waits for the listening sockets of the server it
  // replaces to close before it binds the port again.
  std::chrono::milliseconds release_wait{2000};
};

class ControlApi {
 public:
  explicit ControlApi(std::shared_ptr<PeerGate> gate, ControlApiOptions options = {});
  ~ControlApi();
  ControlApi(const ControlApi&) = delete;
  ControlApi& operator=(const ControlApi&) = delete;

  // Starts the server when enabled, else stops it; keeps the start error
  // ("WebSocket API port {port}: {error}") or clears it.
  core::Status apply_settings(const WsApiSettings& settings);
  // Replaces any running server with a new one on the port (0: any port).
  core::Status start(std::uint16_t port, std::string token);
  void stop();
  bool is_running();
  std::string last_error();
  // The bound port of the running server.
  std::optional<std::uint16_t> port();
  // The running server's state, or null.
  std::shared_ptr<ServerContext> running_context();

  void set_fader_sink(FaderSink sink);
  void set_library_sink(LibrarySink sink);
  void set_ui_sink(UiSink sink);

  // Stores new UI switches and pushes the changed ones to subscribers.
  void publish(const core::UiSettings& switches);
  // Where requests and pushes read the library from.
  void set_library_reader(LibraryReader reader);
  // The library changed: when a client subscribed to it, it is read and,
  // when its text changed and it is readable, pushed, off this thread.
  void publish_library();
  // Takes a copy of the board as the library, then publish_library().
  void publish_library(const core::Board& board, bool readable);
  // Stores the running server's fader tree, the tree of these rows, and
  // pushes the changed leaves (compared row by row with the last pushed
  // rows) to subscribers; its JSON is built only when a request reads it.
  void publish_fader_rows(FaderRows rows);

  // Pushes changed entries to every client with a matching subscription.
  void push_entries(const std::vector<ChangedEntry>& entries);

  const std::shared_ptr<ApiShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<PeerGate> gate_;
  ControlApiOptions options_;
  std::shared_ptr<ApiShared> shared_;

  struct RunningServer {
    std::shared_ptr<ServerContext> context;
    std::unique_ptr<ListenerSet> listeners;
  };
  std::mutex start_mutex_;  // serializes start and stop; taken before slot_mutex_
  std::mutex slot_mutex_;   // guards running_ and retiring_; held only briefly
  std::optional<RunningServer> running_;
  std::unique_ptr<ListenerSet> retiring_;  // the last replaced server, until its sockets closed

  std::mutex error_mutex_;
  std::string last_error_;

};

// One request of a client and its reply (queued to that client).
void handle_text(const std::shared_ptr<ServerContext>& context, std::uint32_t client, std::string_view text);

// The "/general" object of a server.
nlohmann::json general_info(ServerContext& context);

// The text of "/keltro" or "/keltro/library" (the trimmed path), or the error.
std::variant<std::string, ApiError> get_library(ApiShared& shared, std::string_view trimmed);

// The message of a failed library set with its problems.
ApiError invalid_library_error(const std::vector<std::string>& problems);

}  // namespace keltro::remote
