/*
 * Starts and stops the two remote listeners, UDP and Control API, and turns board and playout
 * events into shared state and wake-ups for the thread "control-api". Commands come in through
 * callbacks that hold the hub weakly. Events go the other way: they update the maps of live carts,
 * volumes and file colours, each under its own lock, and then raise a push request in the shared
 * signal. wire must follow create, since the callbacks need a hub owned by a shared pointer, and
 * until it has run restart_udp refuses to enable a listener.
 */
#include "remote/hub/control_hub.h"

#include <thread>
#include <variant>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "playout/audio_settings.h"
#include "playout/file_commands.h"
#include "playout/library_replace.h"
#include "remote/api/control_api.h"
#include "remote/hub/allow_gate.h"
#include "remote/hub/level_loop.h"

namespace keltro::remote {
namespace {


// Installs the Control API's three sinks. They hold the hub weakly: the hub
// owns the Control API that holds them.
void install_api_sinks(const std::shared_ptr<ControlHub>& hub, const std::shared_ptr<core::UiState>& ui,
                       const core::BoardEventSink& board_sink) {
  auto& api = *hub->api();
  api.set_ui_sink([ui, board_sink](const UiChanges& changes) -> core::Result<core::UiSettings> {
    if (!ui) return core::fail("the UI switches are not loaded");
    return core::set_ui_switches(*ui, changes, board_sink);
  });
  std::weak_ptr<ControlHub> weak = hub;
  api.set_library_sink(
      [weak](const nlohmann::json& library) -> std::expected<playout::ReplaceSummary, playout::ReplaceError> {
        // The strong reference is kept until the replacement has returned, so the session it uses
        // cannot go away midway. A hub that is gone and one not yet wired get the same refusal.
        auto alive = weak.lock();
        auto wiring = alive ? alive->wiring() : nullptr;
        if (!wiring) return std::unexpected(playout::ReplaceError{playout::ReplaceStore{"the Control API is not wired to the board"}});
        return playout::replace_library(*alive->session(), *wiring->playout, wiring->board_sink,
                                        wiring->playout_sink, library, "the Control API");
      });
  api.set_fader_sink([weak](std::uint32_t n, const FaderCommand& command) {
    if (auto alive = weak.lock()) alive->on_fader_command(n, command);
  });
}

// Starts the Control API server when its stored settings enable it.
void start_api(ControlApi& api) {
  auto settings = load_ws_api_settings();
  if (!settings.enabled) return;
  // A failed start is only logged, so wire still goes on to the UDP listener.
  if (auto started = api.apply_settings(settings); !started) {
    core::logger(core::log_target::playout_control).error("control api could not start: {}", started.error());
  } else if (settings.token.empty()) {
    core::logger(core::log_target::playout_control).info("control api on port {} — read-only, no token set", api.port().value_or(settings.port));
  } else {
    core::logger(core::log_target::playout_control).info("control api on port {}", api.port().value_or(settings.port));
  }
}

}  // namespace

ControlHub::ControlHub(std::shared_ptr<core::BoardSession> session, std::shared_ptr<const core::Clock> clock)
    : session_(std::move(session)), clock_(std::move(clock)) {
  // Seeds the map with the saved volumes, so stored_level can answer before the playout has
  // reported any volume.
  auto volumes = playout::load_audio_settings().list_volumes;
  if (auto guard = list_volumes_.lock()) **guard = std::move(volumes);
  allow_list_ = load_allow_rules(clock_);
  api_ = std::make_shared<ControlApi>(std::make_shared<AllowGate>(allow_list_));
  // Read only when a request or a subscriber needs it, never on the thread
  // that reports the edit: the board as it is then, shared, not copied.
  api_->set_library_reader([session = session_, source = library_source_]() -> std::optional<LibraryState> {
    // Loaded once, so both tests below judge the same value even if an event stores another one
    // meanwhile.
    const int readable = source->load();
    if (readable == kLibraryNotLoaded) return std::nullopt;
    auto board = session->board_snapshot();
    if (!board) return std::nullopt;
    // A failed load (kLibraryUnreadable) still hands out the board, but marked false; after the
    // first edit the session's own answer counts instead of the load's.
    const bool now = readable == kLibraryFollowsSession ? !session->library_unreadable() : readable == kLibraryReadable;
    return LibraryState{std::move(*board), now};
  });
}

// The signal is shared with the thread, so it can outlive the hub. Setting closed under the mutex
// keeps a thread that tests it under the same mutex from missing the wake-up between its test and
// its wait.
ControlHub::~ControlHub() {
  std::lock_guard lock(signal_->mutex);
  signal_->closed = true;
  signal_->wake.notify_all();
}

std::shared_ptr<ControlHub> ControlHub::create(std::shared_ptr<core::BoardSession> session,
                                               std::shared_ptr<const core::Clock> clock) {
  return std::make_shared<ControlHub>(std::move(session), std::move(clock));
}

void ControlHub::wire(const std::shared_ptr<ControlHub>& hub, std::shared_ptr<playout::PlayoutState> playout,
                      core::BoardEventSink board_sink, playout::PlayoutEventSink playout_sink,
                      std::shared_ptr<core::UiState> ui) {
  // ui and board_sink are used here first, because both are moved into the wiring below.
  if (ui) hub->api_->publish(core::current_ui_settings(*ui));
  install_api_sinks(hub, ui, board_sink);
  {
    std::lock_guard lock(hub->wiring_mutex_);
    // Built whole and const, then swapped in under the lock: callers of wiring() copy the pointer
    // and read the fields without holding the mutex.
    hub->wiring_ = std::make_shared<const HubWiring>(
        HubWiring{std::move(playout), std::move(board_sink), std::move(playout_sink), std::move(ui)});
  }
  // The handler holds the hub weakly: the hub owns the listener that holds it.
  std::weak_ptr<ControlHub> weak = hub;
  {
    std::lock_guard lock(hub->udp_handler_mutex_);
    hub->udp_handler_ = std::make_shared<const std::function<void(const UdpCommand&)>>(
        [weak](const UdpCommand& command) {
          if (auto alive = weak.lock()) alive->on_udp_command(command);
        });
  }
  // Started only now that sinks, wiring and handler are in place: a library replacement is refused
  // without the wiring, and restart_udp fails without the handler.
  start_level_thread(hub);
  start_api(*hub->api_);
  hub->notify();
  start_udp(hub);
}

void ControlHub::start_udp(const std::shared_ptr<ControlHub>& hub) {
  // Bound at once when the port is free. A port still held (by a run that is
  // closing) is retried on a thread of its own: set-up runs on the event-loop
  // thread, which never waits.
  auto udp = load_udp_settings();
  if (!udp.enabled) return;
  {
    std::lock_guard apply(hub->udp_apply_mutex_);
    // A retry time of 0 means a single bind. Any failure here, not just a port in use, goes on to
    // the thread below, whose attempt is the one that gets logged. The block ends first because
    // that thread takes the same mutex.
    if (hub->restart_udp(udp.port, true, std::chrono::milliseconds(0))) return;
  }
  auto report = [](const core::Status& started) {
    if (!started) core::logger(core::log_target::playout_control).error("udp server init failed: {}", started.error());
  };
  std::weak_ptr<ControlHub> weak = hub;
  auto retried = core::start_detached("udp-bind", core::log_target::playout_control, [weak, report] {
    // Keeps the hub alive through the retries. It is declared before the guard, so the mutex is
    // unlocked before this reference, possibly the last, is dropped.
    auto hub = weak.lock();
    if (!hub) return;
    std::lock_guard apply(hub->udp_apply_mutex_);
    // Settings stored meanwhile have been applied by their own command.
    const auto stored = load_udp_settings();
    // A listener already running, or a setting switched off since, leaves nothing to do; otherwise
    // the port stored now is used, not the one read at wiring.
    if (hub->udp_port() || !stored.enabled) return;
    report(hub->restart_udp(stored.port, true));
  });
  if (!retried) report(core::fail(retried.error()));
}

std::shared_ptr<const HubWiring> ControlHub::wiring() {
  std::lock_guard lock(wiring_mutex_);
  return wiring_;
}

// --- relays ------------------------------------------------------------------

void ControlHub::board_loaded(const core::BoardLoadResult& result) {
  // Stored before publishing, so that a read prompted by the publish already sees the new state.
  library_source_->store(result.loadFailed ? kLibraryUnreadable : kLibraryReadable);
  api_->publish_library();
  notify();
}

void ControlHub::on_state_event(const core::BoardEvent& event) {
  if (std::holds_alternative<core::board_event::Board>(event)) {
    library_source_->store(kLibraryFollowsSession);
    api_->publish_library();
    notify();
  } else if (std::holds_alternative<core::board_event::Selection>(event)) {
    // A selection does not change the library, so only a push is asked for.
    notify();
  } else if (const auto* ui = std::get_if<core::board_event::Ui>(&event)) {
    api_->publish(ui->settings);
  }
}

void ControlHub::on_playout_event(const playout::PlayoutEvent& event) {
  if (const auto* status = std::get_if<playout::CartStatus>(&event)) {
    // Any status, "stopped" included, ends the record of a remote start. Each guard lasts only for
    // its own if statement, so the remote starts and live carts locks are not held together.
    if (auto starts = remote_starts_.lock()) (*starts)->starts.erase(status->cell_id);
    if (auto live = live_carts_.lock()) {
      if (status->state == "stopped") {
        (*live)->erase(status->cell_id);
      } else {
        (**live)[status->cell_id] =
            LiveCart{status->position_ms, status->duration_ms, status->level_l, status->level_r};
      }
    }
    notify();
  } else if (const auto* volume = std::get_if<playout::Volume>(&event)) {
    if (auto volumes = list_volumes_.lock()) (**volumes)[volume->list_id] = volume->volume;
    notify();
  }
}

void ControlHub::set_file_colour(const std::string& path, const std::optional<std::string>& colour) {
  // An empty colour is stored too: it counts as known, and file_colour then returns it without
  // reading the file.
  if (auto colours = file_colours_.lock()) (**colours)[path] = colour;
  notify();
}

void ControlHub::notify() {
  {
    std::lock_guard lock(signal_->mutex);
    // A flag, not a count: several calls before the thread takes the request amount to one push.
    signal_->scheduler.push_request = true;
  }
  signal_->wake.notify_one();
}

// Empty queues alone are not enough, since a pass may still be under way; working covers that
// time.
bool ControlHub::settled() {
  std::lock_guard lock(signal_->mutex);
  const LevelScheduler& scheduler = signal_->scheduler;
  return !scheduler.push_request && scheduler.pending.empty() && scheduler.last_set.empty() && !signal_->working;
}

bool ControlHub::store_levels_now(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(signal_->mutex);
  signal_->scheduler.store_now = true;
  signal_->wake.notify_one();
  const LevelScheduler& scheduler = signal_->scheduler;
  // The wait releases the mutex so that the thread can work. With nothing left it returns true at
  // once, even past the deadline. A push still asked for is left out of the test, so it does not
  // hold up closing.
  return signal_->idle.wait_until(lock, deadline, [&] {
    return scheduler.pending.empty() && scheduler.last_set.empty() && !signal_->working;
  });
}

float ControlHub::stored_level(const std::string& list_id) {
  auto volumes = list_volumes_.lock();
  // A lock that cannot be had counts like an unknown list: full level, 1.0.
  if (!volumes) return 1.0f;
  auto found = (*volumes)->find(list_id);
  return found == (*volumes)->end() ? 1.0f : found->second;
}

std::map<std::string, LiveCart> ControlHub::live_carts() {
  auto live = live_carts_.lock();
  return live ? **live : std::map<std::string, LiveCart>{};
}

std::map<std::string, float> ControlHub::list_volumes() {
  auto volumes = list_volumes_.lock();
  return volumes ? **volumes : std::map<std::string, float>{};
}

std::optional<std::string> ControlHub::file_colour(const std::string& path) {
  {
    auto colours = file_colours_.lock();
    if (colours) {
      auto found = (*colours)->find(path);
      if (found != (*colours)->end()) return found->second;
    }
  }
  // Read with no lock held, so a slow file does not block set_file_colour or other readers.
  auto read = playout::read_colour(path);
  auto colours = file_colours_.lock();
  if (!colours) return read;
  // set_file_colour may have stored a colour during the read. If it set red while the file gave
  // blue, try_emplace keeps red and red is returned.
  return (*colours)->try_emplace(path, read).first->second;
}

// --- command forwarders -------------------------------------------------------

UdpSettings ControlHub::get_udp_settings() { return load_udp_settings(); }

core::Status ControlHub::set_udp_settings(const UdpSettings& settings) {
  // Stored and applied as one step, so that the listener runs as the
  // settings stored last say.
  std::lock_guard apply(udp_apply_mutex_);
  // A failed save leaves the running listener as it was. A failed restart, however, does not undo
  // the save.
  if (auto saved = save_udp_settings(settings); !saved) return saved;
  return restart_udp(settings.port, settings.enabled);
}

RemoteSettings ControlHub::get_remote_settings() { return load_remote_settings(); }

core::Status ControlHub::set_remote_settings(const std::vector<std::string>& rules) {
  // The Control API's gate and the UDP listener hold this same list object, so neither is
  // restarted for new rules.
  return allow_list_->set_rules(rules);
}

WsApiSettings ControlHub::get_ws_api_settings() { return load_ws_api_settings(); }

core::Status ControlHub::set_ws_api_settings(const WsApiSettings& settings) {
  std::lock_guard apply(ws_api_apply_mutex_);
  if (auto saved = save_ws_api_settings(settings); !saved) return saved;
  auto applied = api_->apply_settings(settings);
  // Asked for even when applying failed; the caller still gets that error.
  notify();
  return applied;
}

bool ControlHub::ws_api_running() { return api_->is_running(); }

std::string ControlHub::ws_api_error() { return api_->last_error(); }

core::Status ControlHub::restart_udp(std::uint16_t port, bool enabled, std::chrono::milliseconds retry_for) {
  std::lock_guard server_lock(udp_server_mutex_);
  // The old listener goes first because it may hold the very port to be bound. Any failure after
  // this point therefore leaves no listener running.
  if (udp_server_) {
    udp_server_->stop();
    udp_server_.reset();
  }
  if (!enabled) return core::ok();
  UdpHandler handler;
  {
    std::lock_guard handler_lock(udp_handler_mutex_);
    // Copied under its own mutex, so the handler slot is free again before the bind and its waits.
    handler = udp_handler_;
  }
  if (!handler) return core::fail("the UDP remote is not wired to the board yet");
  auto deadline = std::chrono::steady_clock::now() + retry_for;
  auto socket = bind_udp(port);
  // Only a port in use is retried; other errors end the loop at once. With 500 ms and sleeps of 25
  // ms that is at most about 20 retries; with 0 the deadline has already been reached, so the
  // first bind is the only one. udp_port() waits for the server mutex meanwhile.
  while (!socket && socket.error().address_in_use() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    socket = bind_udp(port);
  }
  if (!socket) return core::fail("UDP port {}: {}", port, socket.error().text);
  auto server = spawn_udp_listener(std::move(*socket), allow_list_, std::move(handler));
  if (!server) return core::fail(std::move(server.error()));
  // Set only once the listener has started, so a null udp_server_ means none is running, which
  // udp_port() and the retry in start_udp rely on.
  udp_server_ = std::move(*server);
  return core::ok();
}

std::optional<std::uint16_t> ControlHub::udp_port() {
  std::lock_guard lock(udp_server_mutex_);
  if (!udp_server_) return std::nullopt;
  return udp_server_->port();
}

}  // namespace keltro::remote
