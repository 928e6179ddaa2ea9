#pragma once
// The remote-control hub: the one object that joins the UDP listener and the
// Control API server to the board session and the playout, and follows every
// board and playout event for the Control API subscribers.
//
// No hub lock is held while another is taken, except that restart_udp holds
// the UDP server slot while it takes the handler slot and while it binds, and
// that the apply locks of the UDP and Control API settings (outermost) are
// held across storing the settings and applying them. The
// remote starts lock is held while the playout is asked whether a cart is
// starting. Event sinks, the board session and the playout are never called
// with a hub lock held.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/board/board_event.h"
#include "core/board/board_session.h"
#include "core/platform/clock.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "core/settings/ui_state.h"
#include "playout/playout_event.h"
#include "playout/playout_state.h"
#include "remote/allow/allow_list.h"
#include "remote/allow/remote_settings.h"
#include "remote/api/api_protocol.h"
#include "remote/api/ws_api_settings.h"
#include "remote/hub/fader_lists.h"
#include "remote/hub/fader_tree.h"
#include "remote/hub/level_scheduler.h"
#include "remote/hub/remote_source.h"
#include "remote/udp/udp_server.h"
#include "remote/udp/udp_settings.h"

namespace keltro::remote {

class ControlApi;

// The latest status of a cart on air.
struct LiveCart {
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  float level_l = -125.0f;
  float level_r = -125.0f;
};

// A remote start of a cart: pending until the playout accepted it, then
// started; recent while pending for under 60 s, or started for under 500 ms.
struct RemoteStart {
  std::chrono::steady_clock::time_point at;
  bool started = false;
};

// The hub's remote starts, and the carts a STOP reached while their start was
// still in the playout (opening the list's device), which are stopped again
// once that start has gone through.
struct RemoteStarts {
  std::map<std::string, RemoteStart> starts;
  std::set<std::string> stop_after_start;
};

// What wire() connects the hub to; fixed from then on.
struct HubWiring {
  std::shared_ptr<playout::PlayoutState> playout;
  core::BoardEventSink board_sink;
  playout::PlayoutEventSink playout_sink;
  std::shared_ptr<core::UiState> ui;
};

// The level scheduler and its wake-up, shared with the thread "control-api".
struct HubSignal {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // a pass of the thread has ended
  LevelScheduler scheduler;
  bool working = false;  // the thread is carrying out a pass
  bool closed = false;   // the hub has gone: the thread ends
};

class ControlHub : public std::enable_shared_from_this<ControlHub> {
 public:
  // Reads its settings (list volumes, allow list) and creates the Control
  // API with the allow list as its gate; starts no thread and opens no
  // socket.
  static std::shared_ptr<ControlHub> create(std::shared_ptr<core::BoardSession> session,
                                            std::shared_ptr<const core::Clock> clock = core::system_clock());

  // Connects the hub and the Control API to the playout, both sinks and the
  // UI switches, and starts the Control API server and the UDP listener as
  // their settings say. Failures are logged, never returned.
  static void wire(const std::shared_ptr<ControlHub>& hub, std::shared_ptr<playout::PlayoutState> playout,
                   core::BoardEventSink board_sink, playout::PlayoutEventSink playout_sink,
                   std::shared_ptr<core::UiState> ui);

  ControlHub(std::shared_ptr<core::BoardSession> session, std::shared_ptr<const core::Clock> clock);
  ~ControlHub();
  ControlHub(const ControlHub&) = delete;
  ControlHub& operator=(const ControlHub&) = delete;

  // --- relays (from the event sinks and commands) ---------------------------
  void board_loaded(const core::BoardLoadResult& result);
  void on_state_event(const core::BoardEvent& event);
  void on_playout_event(const playout::PlayoutEvent& event);
  void set_file_colour(const std::string& path, const std::optional<std::string>& colour);
  void notify();
  // The list's volume as last reported, 1.0 when none was.
  float stored_level(const std::string& list_id);

  // --- command forwarders --------------------------------------------------
  static UdpSettings get_udp_settings();
  // Stores the settings, then restarts the listener with them.
  core::Status set_udp_settings(const UdpSettings& settings);
  static RemoteSettings get_remote_settings();
  core::Status set_remote_settings(const std::vector<std::string>& rules);
  static WsApiSettings get_ws_api_settings();
  // Stores the settings; once stored, applies them to the Control API (start,
  // replace or stop its server), notifies, and returns the apply's result.
  core::Status set_ws_api_settings(const WsApiSettings& settings);
  bool ws_api_running();
  std::string ws_api_error();

  // Stops the running listener; when enabled, binds the port (retrying for
  // `retry_for` while it is in use) and starts a new one with the hub's
  // handler.
  core::Status restart_udp(std::uint16_t port, bool enabled,
                           std::chrono::milliseconds retry_for = std::chrono::milliseconds(500));
  // The port the running listener is bound to.
  std::optional<std::uint16_t> udp_port();

  // --- remote levels and the fader tree --------------------------------------
  // A remote level for fader n (1-based), queued for the thread "control-api":
  // refused when not finite, when n names no list or while the list's fader
  // is being dragged on screen; clamped to 0..4.
  void queue_level(std::uint32_t n, double gain);
  // The fader entries of every list, colours from the files' tags. What they
  // take from the board is read again only when the board revision moved.
  std::vector<FaderEntry> fader_snapshot();
  // Builds the tree and hands it to the Control API while its server runs.
  void push_faders();
  // Whether the thread "control-api" has nothing left to do: no push asked
  // for, no level waiting to be applied or stored, no pass under way.
  bool settled();
  // The close path: stores every remote level now, without waiting for its
  // quiet period, and waits until the thread "control-api" has handed each
  // one to the playout's settings store (whose flush then waits for the
  // writes), or the deadline has passed; false when levels are left.
  bool store_levels_now(std::chrono::steady_clock::time_point deadline);

  // The Control API's fader sink: on/off plays or stops the armed cart,
  // select arms a row, a level is queued.
  void on_fader_command(std::uint32_t n, const FaderCommand& command);

  // --- remote play and select ------------------------------------------------
  void on_udp_command(const UdpCommand& command);
  // Plays (on) or stops the armed cart of list n (1-based).
  void play_stop(std::uint32_t n, bool on, RemoteSource source);
  // Arms row `row` (1-based) of list n.
  void select_row(std::uint32_t n, std::uint64_t row, RemoteSource source);
  void report_start_failure(const std::string& cart_id, const std::string& error, RemoteSource source);

  const std::shared_ptr<AllowList>& allow_list() const { return allow_list_; }
  const std::shared_ptr<ControlApi>& api() const { return api_; }
  const std::shared_ptr<core::BoardSession>& session() const { return session_; }
  const std::shared_ptr<HubSignal>& signal() const { return signal_; }
  // What wire() connected; null before.
  std::shared_ptr<const HubWiring> wiring();

  // Copies for the fader tree.
  std::map<std::string, LiveCart> live_carts();
  std::map<std::string, float> list_volumes();
  std::optional<std::string> file_colour(const std::string& path);

 private:
  // The UDP listener of the stored settings, at wiring.
  static void start_udp(const std::shared_ptr<ControlHub>& hub);
  // Body of one thread "remote-play".
  static void cart_worker(std::shared_ptr<ControlHub> hub, std::shared_ptr<const HubWiring> wiring, core::Card card,
                          RemoteSource source);
  bool is_recent(const RemoteStart& start, std::chrono::steady_clock::time_point now) const;
  void play(const core::Card& card, std::uint32_t n, RemoteSource source, const HubWiring& wiring);
  void stop(const core::Card& card, RemoteSource source, const HubWiring& wiring);

  // Whether the Control API's library is readable: none before the first
  // load, then as that load said, then as the session says from the first
  // edit on.
  static constexpr int kLibraryNotLoaded = 0;
  static constexpr int kLibraryReadable = 1;
  static constexpr int kLibraryUnreadable = 2;
  static constexpr int kLibraryFollowsSession = 3;

  std::shared_ptr<core::BoardSession> session_;
  std::shared_ptr<const core::Clock> clock_;
  std::shared_ptr<std::atomic<int>> library_source_ = std::make_shared<std::atomic<int>>(kLibraryNotLoaded);
  std::shared_ptr<AllowList> allow_list_;
  std::shared_ptr<ControlApi> api_;

  std::mutex wiring_mutex_;
  std::shared_ptr<const HubWiring> wiring_;

  // Held across storing and applying settings (before any other hub lock).
  std::mutex udp_apply_mutex_;
  std::mutex ws_api_apply_mutex_;
  std::mutex udp_server_mutex_;
  std::unique_ptr<UdpServer> udp_server_;
  std::mutex udp_handler_mutex_;
  UdpHandler udp_handler_;

  core::PoisonableMutex<std::map<std::string, LiveCart>> live_carts_{"live carts"};
  core::PoisonableMutex<RemoteStarts> remote_starts_{"remote starts"};
  core::PoisonableMutex<std::map<std::string, float>> list_volumes_{"list volumes"};
  core::PoisonableMutex<std::map<std::string, std::optional<std::string>>> file_colours_{"file colours"};

  std::shared_ptr<HubSignal> signal_ = std::make_shared<HubSignal>();
  std::mutex fader_lists_mutex_;
  std::shared_ptr<const FaderLists> fader_lists_;  // the last read, for fader_snapshot
};

}  // namespace keltro::remote
