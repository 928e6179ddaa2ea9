#pragma once
// The headless command host: the command layer with its set-up step, driven
// by JSON lines instead of a web view.
//
// In, one object a line:   {"id": <number|string>, "cmd": "<name>", "args": {...}}
//                          {"id": ..., "control": "<name>", ...}   (host-only)
// Out, one object a line:  {"id": ..., "ok": true, "value": ...}
//                          {"id": ..., "ok": false, "error": ...}
//                          {"event": "<name>", "payload": ...}
// Lines leave in their true order: the events a command causes come before
// its answer. Calls run as in the program: sync commands one after another
// on the host's event-loop thread, async ones on the runtime's workers; a
// big line is read on the blocking pool and keeps its place as
// app/bridge/command_intake.h says.
//
// With HostOptions::loop_hold_events, a dispatch that held the event-loop
// thread over the limit adds the line {"event":"loop-hold","payload":
// {"cmd":<name>,"ms":<held>}}.
//
// Control lines: "data-dir" answers the data folder; "remote-ports" answers
// {"udp": port, "wsApi": port} of the running UDP listener and Control API
// server (null when not running); "echo" with "bytes": n answers a JSON
// string n bytes long (a floor for benchmarks); "dialog-answer" with
// "value" (an array of locations, or null for cancel) queues the answer of
// the next native dialog (none queued: the dialog is cancelled).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/bridge/app_context.h"
#include "app/bridge/command_intake.h"
#include "app/bridge/outbound_channel.h"
#include "app/host/event_loop.h"
#include "app/host/loop_watch.h"
#include "app/setup/setup_app.h"
#include "audio/output/output_host.h"

namespace keltro::host {

enum class AudioKind { virtual_host, pulse };

struct HostOptions {
  AudioKind audio = AudioKind::virtual_host;
  app::RuntimeLimits limits;
  // Called once, on the commanding thread, when a command ends the
  // application (the app handle's exit); none: only recorded.
  std::function<void(int)> on_exit;
  // Told of every command dispatch (and the set-up step, "setup_app") that
  // holds the event-loop thread longer than loop_hold_limit; none: not
  // timed.
  LoopHoldReport on_loop_hold;
  std::chrono::nanoseconds loop_hold_limit = LoopWatch::kLimit;
  // Without on_loop_hold: reports each such hold as an output line
  // {"event": "loop-hold", "payload": {"cmd": <name>, "ms": <held>}}.
  bool loop_hold_events = false;
};

class CommandHost {
 public:
  // `write_line` receives every output line (without its newline), in
  // order, on the host's writer thread. The data folder is ProgramData as
  // the process has it when the host is built.
  CommandHost(HostOptions options, std::function<void(std::string_view)> write_line);
  // The same with each line in its pieces, as they lie in memory: a line
  // that carries a whole board's text is handed on without being joined.
  using LinePieces = std::vector<std::string_view>;
  CommandHost(HostOptions options, std::function<void(const LinePieces&)> write_pieces);
  ~CommandHost();  // finish(), then stops the background threads
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  // Takes one input line; may be called from any thread.
  void submit(std::string line);
  // Waits until every submitted line has been answered and written.
  void finish();
  // The close path of a signal, as the window's close: a pending library
  // save and the queued audio settings changes are written (waiting at most
  // 2 s) on the event-loop thread, after the dispatch in progress. Waits for
  // it. The destructor (the end of input) writes them the same way.
  void save_before_exit();
  // The exit code asked for through the app handle's exit(), if any.
  std::optional<int> exit_requested() const;
  // The longest hold of the event-loop thread by one dispatch so far (only
  // when dispatches are timed).
  LoopHold longest_loop_hold();

  std::shared_ptr<audio::OutputHost> output_host() const { return output_host_; }
  // The shared states the set-up step made, for tests that drive the host
  // in their own process (the hub's UDP port, the playout's carts).
  const app::AppStates& states() const { return context_->states; }

 private:
  class Handle;
  using CommandIntake = app::CommandIntake;
  // Reads one line (on the loop or the blocking pool, see CommandIntake):
  // a malformed one is answered at once; a command or a control line comes
  // back as the step that starts it on the loop.
  CommandIntake::Read read_line(const std::string& line);
  void handle_control(std::string id_json, const nlohmann::json& request);
  // Runs a job on the event-loop thread, timed when asked for and named
  // after the commands it dispatched.
  void on_loop(std::string_view unnamed, const std::function<std::string()>& dispatch);
  std::uint64_t add_pending(std::string id_json);
  CommandIntake::Read reply_now(std::string id_json, bool ok, std::string json);
  void write_loop();

  std::function<void(const LinePieces&)> write_pieces_;
  std::shared_ptr<audio::OutputHost> output_host_;
  // Rung by the channel when an item arrives in its empty queue, and once
  // more when the host closes: the writer thread sleeps on it.
  struct Doorbell {
    std::mutex mutex;
    std::condition_variable rung_cv;
    bool rung = false;
    bool closed = false;
    void ring(bool close = false) {
      {
        std::lock_guard lock(mutex);
        rung = true;
        closed = closed || close;
      }
      rung_cv.notify_one();
    }
  };
  std::shared_ptr<Doorbell> doorbell_ = std::make_shared<Doorbell>();
  std::shared_ptr<app::OutboundChannel> channel_;
  std::shared_ptr<Handle> handle_;
  std::shared_ptr<app::AppContext> context_;
  std::optional<app::BackgroundThreads> background_;

  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::unordered_map<std::uint64_t, std::string> pending_;  // ticket -> id JSON
  std::uint64_t next_ticket_ = 1;
  std::uint64_t submitted_ = 0;
  std::uint64_t handled_ = 0;

  std::thread writer_;
  std::unique_ptr<LoopWatch> watch_;
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<app::CommandIntake> intake_;  // used on the loop only
};

}  // namespace keltro::host
