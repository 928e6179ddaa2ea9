// What a 16-list board costs while nothing plays: 16 lists, each with its
// engine open and a card pre-loaded, four lists per sink of the private
// sound server, as the program holds them once it has pre-loaded every
// card. Reports this process's CPU time over the idle seconds as a share of
// one core, its threads and its connections to the server.
//
//   eval "$(scripts/pulse-server start)"
//   build/bench/pulse_idle_bench [idle seconds, default 20]
//   scripts/pulse-server stop
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/output/pulse_host.h"
#include "playout/audio_settings.h"
#include "playout/playout_state.h"
#include "support/pulse_tools.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace {

using namespace keltro;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (!test::pulse_server_configured()) {
    std::fprintf(stderr, "PULSE_SERVER is not set: start a private server with scripts/pulse-server\n");
    return 2;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  test::TempDir dir;
  test::ScopedEnv data("ProgramData", dir.path().string());
  const auto tone = dir.path() / "tone.wav";
  test::write_tone_wav(tone, {.seconds = 5.0, .frequency = 1000.0, .amplitude = 0.3});

  auto state = playout::PlayoutState::create(std::make_shared<audio::PulseHost>());
  auto sink = playout::make_playout_event_sink([](playout::PlayoutEvent) {});
  const char* sinks[] = {"keltro_a", "keltro_b", "keltro_c", "keltro_d"};
  (void)state->audio_settings().store_then_apply([&](playout::AudioSettings& settings) {
    for (int i = 0; i < 16; ++i) settings.list_device_ids["L" + std::to_string(i)] = std::string("pulse:") + sinks[i % 4];
    return true;
  });
  for (int i = 0; i < 16; ++i) {
    if (auto loaded = state->preload_track("L" + std::to_string(i), tone.string(), sink); !loaded) {
      std::fprintf(stderr, "pre-load failed: %s\n", loaded.error().c_str());
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // streams settled
  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  // The status pump runs as in the program: every 75 ms.
  const auto until = wall_before + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(75));
    state->report_status(sink);
  }
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  std::printf("16 lists idle for %.1f s: %.2f %% of one core, %zu threads, %d server connection(s)\n", wall,
              100.0 * cpu / wall, test::own_thread_count(), test::own_server_connections());
  return 0;
}
