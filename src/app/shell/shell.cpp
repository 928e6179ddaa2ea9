/*
 * Runs the program from its first checks to its exit code. Shell::run checks the embedded assets,
 * takes the start-up guard or hands the command line over, and starts the watchdog before it opens
 * the display. It then listens for hand-overs, builds the view, the window and the command
 * context, loads the start page and enters the GTK loop. Later work arrives as callbacks on that
 * loop: connections, signals and jobs queued by on_event_loop. Normal ends go through exit_with,
 * which saves state first; fatal errors skip it.
 */
#include "app/shell/shell.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/bridge/dispatcher.h"
#include "app/setup/setup_app.h"
#include "app/setup/store_before_exit.h"
#include "app/shell/gtk/file_dialogs.h"
#include "app/shell/gtk/main_window.h"
#include "app/shell/process/exit.h"
#include "app/shell/process/handover.h"
#include "app/shell/process/runtime_dir.h"
#include "app/shell/process/startup_guard.h"
#include "app/shell/process/watchdog.h"
#include "app/shell/system/open_url.h"
#include "app/shell/web/content_policy.h"
#include "app/shell/web/page_process_env.h"
#include "audio/output/pulse_host.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::shell {

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", std::string(kProductName).c_str(), text.c_str());
  exit_process(kExitFatal);
}

// Builds what the run needs from the embedded table on a thread with an 8 MiB
// stack: the start page must be there and decompress.
void build_configuration(std::span<const AssetEntry> assets, const std::string& start_page) {
  bool ok = false;
  // `ran` and `ok` are kept apart so that a thread that could not be run and a failed check give
  // different messages.
  auto ran = core::run_on_own_stack("app-config", core::log_target::app, 8 * 1024 * 1024, [&] {
    const AssetEntry* page = find_asset(assets, start_page);
    ok = page != nullptr && decompress_asset(*page).has_value() &&
         !app_content_security_policy(embedded_page_script_hashes()).empty();
  });
  if (!ran) fatal("unable to create thread with 8MiB stack");
  if (!ok) fatal("the generated application context failed during creation");
}

// One hand-over connection being read on the event loop.
struct HandoverConnection {
  core::UniqueFd fd;
  HandoverReader reader;
  // GLib source ids, where 0 means there is no source to remove.
  guint watch = 0;
  guint timer = 0;
  // Points into the HandoverServer, which therefore has to outlive the connection.
  std::function<void(std::vector<std::string>)>* on_record = nullptr;
};

// Frees the connection, and its descriptor with it, after removing the sources that hold its
// address. A callback that is itself running sets its own id to 0 first, since its G_SOURCE_REMOVE
// result already removes that source.
void close_connection(HandoverConnection* connection) {
  if (connection->watch != 0) g_source_remove(connection->watch);
  if (connection->timer != 0) g_source_remove(connection->timer);
  delete connection;
}

// The timer is set once on accept and arriving bytes do not extend it, so a slow sender has 3 s
// for the whole record.
gboolean on_connection_timeout(gpointer data) {
  auto* connection = static_cast<HandoverConnection*>(data);
  connection->timer = 0;
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

gboolean on_connection_data(gint fd, GIOCondition, gpointer data) {
  auto* connection = static_cast<HandoverConnection*>(data);
  char buffer[4096];
  // One read per callback: a record of 10000 bytes needs at least three. Unread bytes keep the
  // descriptor ready, so GLib calls again.
  ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  // Zero bytes means that the peer closed before its record was complete, which is treated like a
  // read error.
  auto state = got > 0 ? connection->reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)))
                       : HandoverReader::State::refused;
  if (state == HandoverReader::State::more) return G_SOURCE_CONTINUE;
  if (state == HandoverReader::State::done) {
    // The caller is GLib's C code, so an exception must not leave this function.
    try {
      (*connection->on_record)(connection->reader.fields());
    } catch (const std::exception& error) {
      core::logger(core::log_target::app).error("hand-over: {}", error.what());
    }
  }
  // Clears the id of the source now running, so that close_connection removes just the timer.
  connection->watch = 0;
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

struct HandoverServer {
  core::UniqueFd listener;
  std::function<void(std::vector<std::string>)> on_record;
};

gboolean on_handover_accept(gint fd, GIOCondition, gpointer data) {
  auto* server = static_cast<HandoverServer*>(data);
  // Takes the connections that are waiting in one go; the listener is non-blocking, so accept4
  // fails once the queue is empty and the loop ends.
  for (;;) {
    int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) break;
    core::UniqueFd connection_fd(accepted);
    // Leaving the iteration closes the descriptor through connection_fd.
    if (!peer_is_same_user(accepted)) continue;
    HandoverConnection* connection = nullptr;
    try {
      connection = new HandoverConnection{std::move(connection_fd), {}, 0, 0, &server->on_record};
    } catch (const std::exception& error) {
      core::logger(core::log_target::app).error("hand-over: {}", error.what());
      continue;
    }
    // Uses the plain number because connection_fd has been moved from. G_IO_HUP wakes the callback
    // when the peer leaves without sending more.
    connection->watch = g_unix_fd_add(accepted, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
                                      on_connection_data, connection);
    connection->timer = g_timeout_add(static_cast<guint>(kHandoverReadTimeout.count()),
                                      on_connection_timeout, connection);
  }
  return G_SOURCE_CONTINUE;
}

// The running program: its window, web view and hand-over server.
class Shell {
 public:
  Shell(int argc, char** argv, ShellOptions options)
      : argc_(argc), argv_(argv), options_(std::move(options)) {}

  int run();

  // Runs the work on the event-loop thread and waits for it (at once when
  // already there).
  template <class Work>
  auto on_event_loop(Work work) -> decltype(work());
  [[noreturn]] void exit_with(int code);
  // Valid once run() has made the window; ShellHandle is created after that and so does not check.
  MainWindow& window() { return *window_; }
  PageView& view() { return *view_; }

 private:
  void guard();
  void route(app::Call call);

  int argc_;
  char** argv_;
  ShellOptions options_;
  // Empty when the program runs without the guard.
  std::optional<core::UniqueFd> guard_lock_;
  // Stays empty when no runtime folder could be used, and run() then opens no hand-over socket.
  std::filesystem::path runtime_;
  // GLib holds the address of this member as callback data, so it must stay in place while the
  // loop runs.
  HandoverServer handover_;
  std::unique_ptr<PageView> view_;
  std::unique_ptr<MainWindow> window_;
  // Null until the set-up step; exit_with and the bulk-job hook test for that.
  std::shared_ptr<app::AppContext> context_;
};

template <class Work>
auto Shell::on_event_loop(Work work) -> decltype(work()) {
  // The loop's own thread must not queue and wait: it would block on a job that it alone could
  // run.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  using Value = decltype(work());
  struct Job {
    Work work;
    std::promise<Value> done;
  };
  auto* job = new Job{std::move(work), {}};
  // Taken before the job is queued, because the loop may run and delete the job before g_idle_add
  // returns here.
  auto result = job->done.get_future();
  g_idle_add(
      [](gpointer data) -> gboolean {
        // Ownership passes to the callback, which frees the job whether the work returns or
        // throws.
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        try {
          // A promise of void takes no value, so the two cases need separate calls.
          if constexpr (std::is_void_v<Value>) {
            job->work();
            job->done.set_value();
          } else {
            job->done.set_value(job->work());
          }
        } catch (...) {
          // Hands the exception to the waiting thread, where result.get() throws it again.
          job->done.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      job);
  return result.get();
}

// The command layer's way to the shell: events to the page, the main
// window, the end of the program, native dialogs and web links.
class ShellHandle final : public app::AppHandle {
 public:
  explicit ShellHandle(Shell& shell) : shell_(shell) {}

  void emit(std::string_view name, std::string payload_json) override {
    shell_.view().channel()->push_event(std::string(name), std::move(payload_json));
  }
  void emit_shared(std::string_view name, core::SharedText payload_json) override {
    shell_.view().channel()->push_event_shared(std::string(name), std::move(payload_json));
  }
  bool install_webview_guard() override {
    // The view was made without its menu, developer tools and browser keys.
    return true;
  }
  core::Status show_main_window() override {
    return shell_.on_event_loop([this] { return shell_.window().show_and_focus(); });
  }
  void exit(int code) override {
    // exit_with does not return, so a caller on another thread stays blocked here until the
    // process ends.
    shell_.on_event_loop([this, code] { shell_.exit_with(code); });
  }
  core::Result<app::DialogChoice> show_dialog(const app::DialogRequest& request) override {
    return run_file_dialog(request);
  }
  core::Status open_url(std::string_view url) override { return open_url_impl(url); }

 private:
  Shell& shell_;
};

// Decides whether this process goes on. A missing runtime folder is logged and the start continues
// without a guard; a hand-over or a time-out ends the process inside this call.
void Shell::guard() {
  auto folder = runtime_dir(kIdentifier);
  if (!folder) {
    core::logger(core::log_target::app).warn("start-up guard: {}", folder.error());
    return;
  }
  runtime_ = *folder;
  auto socket = handover_socket_path(runtime_, kIdentifier);
  // Built once before the polling, so each attempt just has to connect.
  auto record = handover_record(own_handover_payload(argc_, argv_));
  auto outcome = acquire_startup_guard(guard_lock_path(runtime_, kIdentifier), [&] {
    auto connection = connect_to_running_instance(socket);
    if (!connection) return false;
    send_handover(connection->get(), record);
    // A successful connect counts as found, whatever became of the sending.
    return true;
  });
  switch (outcome.kind) {
    case GuardOutcome::Kind::handed_over:
      // No break is needed, as exit_process does not return.
      exit_process(kExitHandedOver);
    case GuardOutcome::Kind::timed_out:
      exit_process(kExitGuardTimeout);
    case GuardOutcome::Kind::owner:
      // The lock has to outlive `outcome`: closing its descriptor would release it to the next
      // start.
      guard_lock_ = std::move(outcome.lock);
      break;
    case GuardOutcome::Kind::unguarded:
      break;
  }
}

void Shell::route(app::Call call) {
  if (options_.extra_commands) {
    auto emit = [this](std::string name, std::string payload) {
      view_->channel()->push_event(std::move(name), std::move(payload));
    };
    // The call is passed by reference and moved on below only if it was not taken.
    if (options_.extra_commands(call, emit)) return;
  }
  app::invoke_command(context_, std::move(call));
}

void Shell::exit_with(int code) {
  // Both members are tested because an end can come before run() has made them.
  if (window_) window_->save_state();
  // What was answered is written first: the pending library save and the
  // queued audio settings changes, waiting at most 2 s in all.
  if (context_) app::store_before_exit(context_->states);
  exit_process(code);
}

int Shell::run() {
  build_configuration(options_.assets, options_.start_page);
  // Comes before the watchdog, so that up to 5 s of waiting for the lock is not counted as window
  // delay, and before GTK, so that a start that hands over needs no display.
  guard();
  // Already running when the display is opened, so a start that hangs there is still ended.
  start_startup_watchdog(std::string(kProductName), options_.watchdog_delay,
                         show_error_box_from_thread, [] { exit_process(kExitWatchdog); });

  g_set_prgname("keltro");
  if (!gtk_init_check(&argc_, &argv_)) fatal("failed to run the application: cannot open the display");
  // A logout, a service stop or Ctrl-C ends the program through the
  // window's close path, run from the event loop.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, [](gpointer shell) -> gboolean { static_cast<Shell*>(shell)->exit_with(0); },
                      this);
  }

  if (!runtime_.empty()) {
    auto listener = listen_for_handover(handover_socket_path(runtime_, kIdentifier));
    if (listener) {
      handover_.listener = std::move(*listener);
      // The received texts are not used: a second start just brings the window forward. The
      // listener exists before the window does, hence the test.
      handover_.on_record = [this](std::vector<std::string>) {
        if (window_) window_->bring_to_front();
      };
      g_unix_fd_add(handover_.listener.get(), G_IO_IN, on_handover_accept, &handover_);
    } else {
      core::logger(core::log_target::app).warn("hand-over: {}", listener.error());
    }
  }

  // The view comes first because the window is built around its widget.
  view_ = std::make_unique<PageView>(
      options_.assets,
      PageViewHooks{[this](app::Call call) { route(std::move(call)); },
                    [](const std::string& url) {
                      auto opened = open_url_impl(url);
                      if (!opened) core::logger(core::log_target::app).warn("open {}: {}", url, opened.error());
                    },
                    [this](std::move_only_function<void()> job) {
                      // Answers false while there is no context or runtime yet, so the view learns
                      // that the job was not taken.
                      return context_ && context_->runtime && context_->runtime->post_bulk(std::move(job));
                    }},
      options_.extra_page_script);
  window_ = std::make_unique<MainWindow>(view_->widget(), window_state_path(kIdentifier),
                                         [this] { exit_with(0); });

  // The set-up step, on the event-loop thread before the first command.
  context_ = std::make_shared<app::AppContext>();
  context_->app = std::make_shared<ShellHandle>(*this);
  context_->runtime = std::make_shared<app::Runtime>();
  auto output_host = std::make_shared<audio::PulseHost>();
  // Must finish before the page is loaded, since the page's calls are routed to this context.
  app::setup_app(*context_, output_host);

  view_->load(options_.start_page);
  gtk_main();
  // Reached when the GTK loop ends; as exit_with does not return, run() needs no return value.
  exit_with(0);
}

}  // namespace

int shell_main(int argc, char** argv, ShellOptions options) {
  // Covers exceptions that the catch blocks below cannot see, such as one leaving another thread's
  // function, and ends with 101 instead of an abort.
  std::set_terminate([] {
    std::fprintf(stderr, "%s: fatal error: unhandled exception\n", std::string(kProductName).c_str());
    exit_process(kExitFatal);
  });
  // Runs before Shell::run starts its first thread and makes the web view.
  prepare_page_process_environment();
  try {
    Shell shell(argc, argv, std::move(options));
    return shell.run();
  } catch (const std::exception& error) {
    fatal(std::string("fatal error: ") + error.what());
  } catch (...) {
    fatal("fatal error: unknown exception");
  }
}

}  // namespace keltro::shell
