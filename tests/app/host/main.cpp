// keltro_command_host: the command layer on stdin/stdout (see command_host.h).
//   --data <folder>         ProgramData for the run (default: a fresh
//                           temporary folder, removed at exit)
//   --audio virtual|pulse   the sound host (default: virtual, real-time clock,
//                           one device "speakers"; pulse: $PULSE_SERVER)
//   --trust-ca <file>       verify TLS peers against this PEM bundle alone
//                           (a test authority) in place of the system's store
//   --check-loop            time every dispatch on the event-loop thread and
//                           add a "loop-hold" event line for each one over
//                           the limit; with $KELTRO_LOOP_HOLD_LOG set, the
//                           run's longest hold is appended to that file
// SIGTERM, SIGINT and SIGHUP, the end of input and a command that ends the
// application write a pending library save and the queued audio settings
// changes first (at most 2 s), then end the host (code 0 for a signal). The program's log sinks are installed: warnings
// on stderr, the log file in the data folder's "logs".

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host/command_host.h"
#include "core/platform/log.h"
#include "core/platform/log_sinks.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/system/tls_trust.h"

namespace {

int usage() {
  std::fputs("usage: keltro_command_host [--data <folder>] [--audio virtual|pulse] [--trust-ca <file>] [--check-loop]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM, SIGINT and SIGHUP are taken by the thread "signals" below (every
  // thread started from here on keeps them blocked).
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  using keltro::host::AudioKind;
  std::string data;
  keltro::host::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--trust-ca" && i + 1 < argc) {
      keltro::core::set_tls_trust_file(argv[++i]);
    } else if (arg == "--check-loop") {
      options.loop_hold_events = true;
    } else if (arg == "--audio" && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind == "virtual") options.audio = AudioKind::virtual_host;
      else if (kind == "pulse") options.audio = AudioKind::pulse;
      else return usage();
    } else {
      return usage();
    }
  }

  std::filesystem::path temporary;
  if (data.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "keltro-host-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    temporary = buffer.data();
    data = temporary.string();
  }
  setenv("ProgramData", std::filesystem::absolute(data).c_str(), 1);
  auto log_sinks = keltro::core::install_log_sinks();

  keltro::host::CommandHost* running = nullptr;
  // Held by a signal's close path, and by the end of input to let the host go.
  std::mutex running_mutex;
  std::atomic<bool> exiting{false};
  // A command that ends the application (an installer run) ends the host
  // once the lines taken so far are answered.
  options.on_exit = [&running, &exiting, temporary](int code) {
    exiting = true;
    std::thread([&running, temporary, code] {
      running->finish();
      running->save_before_exit();
      keltro::core::flush_logs();
      std::error_code ignored;
      if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
      std::fflush(stdout);
      std::_Exit(code);
    }).detach();
  };
  {
    keltro::host::CommandHost host(options, [](const keltro::host::CommandHost::LinePieces& line) {
      for (std::string_view piece : line) std::fwrite(piece.data(), 1, piece.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
    running = &host;
    // A signal ends the host through the close path, then at once.
    auto signals = keltro::core::start_detached("signals", keltro::core::log_target::app,
                                                [&running, &running_mutex, &ending, temporary] {
      int taken = 0;
      if (sigwait(&ending, &taken) != 0) return;
      std::lock_guard lock(running_mutex);
      if (running == nullptr) return;  // the end of input is closing the host already
      running->save_before_exit();
      keltro::core::flush_logs();
      std::error_code ignored;
      if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
      std::fflush(stdout);
      std::_Exit(0);
    });
    if (!signals) std::fprintf(stderr, "signals: %s\n", signals.error().c_str());
    std::string line;
    while (!exiting && std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      host.submit(std::move(line));
    }
    host.finish();
    if (const char* log = std::getenv("KELTRO_LOOP_HOLD_LOG"); log != nullptr && options.loop_hold_events) {
      const auto longest = host.longest_loop_hold();
      if (std::FILE* file = std::fopen(log, "a")) {
        std::fprintf(file, "%.3f ms %s\n", std::chrono::duration<double, std::milli>(longest.held).count(),
                     longest.command.c_str());
        std::fclose(file);
      }
    }
    // The exit in progress ends the process.
    while (exiting) std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard lock(running_mutex);
    running = nullptr;
  }
  log_sinks.reset();  // writes what the file's queue holds
  std::error_code ignored;
  if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
  return 0;
}
