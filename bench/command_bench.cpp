// Commands through the dispatcher, as the page reaches them:
// - cart_play to the first non-zero sample on the virtual host (manual
//   clock) with a pre-loaded head, next to the same start called on the
//   playout directly;
// - probe_audio_file of a 3-minute MP3 and FLAC, next to the decoder's own
//   probe of the same file (open with stream info).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/bridge/app_context.h"
#include "app/bridge/dispatcher.h"
#include "app/setup/setup_app.h"
#include "audio/decode/audio_file.h"
#include "audio/testing/virtual_host.h"
#include "audio_fixtures.h"
#include "bench_support.h"
#include "support/wav_writer.h"

namespace {

using namespace keltro;
constexpr std::size_t kPeriod = 480;  // 10 ms at 48000 Hz

class QuietApp final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  bool install_webview_guard() override { return false; }
  core::Status show_main_window() override { return core::ok(); }
  void exit(int) override {}
  core::Result<app::DialogChoice> show_dialog(const app::DialogRequest&) override { return app::DialogChoice{}; }
  core::Status open_url(std::string_view) override { return core::ok(); }
};

// The command layer set up as the program sets it up, on a manual-clock
// virtual device, in a data folder of its own.
struct CommandRig {
  bench::BenchFolder folder{bench::BenchFolder::DataFolder::yes};
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>();
  std::shared_ptr<app::AppContext> context = std::make_shared<app::AppContext>();
  std::optional<app::BackgroundThreads> threads;

  CommandRig() {
    host->add_device(audio::stereo_device("card", "Card"));
    host->set_default("card");
    context->app = std::make_shared<QuietApp>();
    context->runtime = std::make_shared<app::Runtime>();
    threads.emplace(app::setup_app(*context, host));
  }
  ~CommandRig() {
    context->runtime->shutdown();
    threads->stop();
  }

  // Invokes the command and waits for its answer.
  app::Reply call(const std::string& cmd, nlohmann::json args) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<app::Reply> reply;
    app::invoke_command(context, app::Call(cmd, std::move(args), [&](app::Reply r) {
                          std::lock_guard lock(mutex);
                          reply = std::move(r);
                          done.notify_one();
                        }));
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return reply.has_value(); });
    return *reply;
  }

  bool first_period_sounds() {
    host->clear_captured("card");
    host->render("card", kPeriod);
    for (float s : host->captured("card")) {
      if (s != 0.0f) return true;
    }
    return false;
  }
};

std::filesystem::path tone_wav() {
  static const std::filesystem::path path = [] {
    auto file = bench::AudioFixtures::instance().file("tone.wav", {"-c:a", "pcm_s16le", "-ar", "48000"}, 12);
    return file;
  }();
  return path;
}

// Outside the timing: nothing on air, the cart's head pre-loaded again and
// the card's capture emptied, so each iteration starts the same way.
void preload_untimed(benchmark::State& state, CommandRig& rig, const std::string& path) {
  const auto& audio = *rig.context->states.audio;
  state.PauseTiming();
  if (!audio.playout->cart_stop_all(audio.sink)) state.SkipWithError("stop");
  if (!audio.playout->preload_track("L1", path, audio.sink)) state.SkipWithError("preload");
  rig.host->clear_captured("card");
  state.ResumeTiming();
}

void cart_play_preloaded(benchmark::State& state) {
  CommandRig rig;
  const std::string path = tone_wav().string();
  const nlohmann::json play = {{"cellId", "cart"}, {"columnId", "L1"}, {"filePath", path}, {"durationMs", 12000}};
  for (auto _ : state) {
    preload_untimed(state, rig, path);
    app::Reply reply = rig.call("cart_play", play);
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    if (!rig.first_period_sounds()) state.SkipWithError("no sound in the first period");
  }
}

// The same start called on the playout directly, without the dispatcher.
void cart_play_direct(benchmark::State& state) {
  CommandRig rig;
  const std::string path = tone_wav().string();
  const auto& audio = *rig.context->states.audio;
  for (auto _ : state) {
    preload_untimed(state, rig, path);
    if (!audio.playout->cart_play("cart", "L1", path, 12000, audio.sink)) state.SkipWithError("play failed");
    if (!rig.first_period_sounds()) state.SkipWithError("no sound in the first period");
  }
}

void probe_command(benchmark::State& state, const std::string& name, const std::vector<std::string>& codec) {
  CommandRig rig;
  const std::string path = bench::AudioFixtures::instance().file(name, codec).string();
  for (auto _ : state) {
    app::Reply reply = rig.call("probe_audio_file", {{"path", path}});
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    benchmark::DoNotOptimize(reply);
  }
}

void decoder_probe(benchmark::State& state, const std::string& name, const std::vector<std::string>& codec) {
  const std::string path = bench::AudioFixtures::instance().file(name, codec).string();
  for (auto _ : state) {
    auto opened = audio::open_audio(path);
    if (!opened) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
}

const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame", "-b:a", "192k"};
const std::vector<std::string> kFlac = {"-c:a", "flac"};

}  // namespace

BENCHMARK(cart_play_preloaded)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(cart_play_direct)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(probe_command, mp3_3min, std::string("long.mp3"), kMp3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decoder_probe, mp3_3min, std::string("long.mp3"), kMp3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(probe_command, flac_3min, std::string("long.flac"), kFlac)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decoder_probe, flac_3min, std::string("long.flac"), kFlac)->Unit(benchmark::kMicrosecond);
