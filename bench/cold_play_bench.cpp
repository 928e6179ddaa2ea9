// A cold Play (nothing pre-loaded) of 4-minute MP3, FLAC and WAV files at
// 44.1 kHz and 48 kHz on a 48 kHz card: from AudioEngine::play to the first
// rendered buffer that holds sound, with the cart's duration known and
// unknown (0, as for a card whose file was never probed); next to the head
// that a cold play decodes before its first sound (decode_for_play of 7 s)
// and to the floor, which does the same work with FFmpeg and libsoxr alone in
// this process: decode 7 s, turn it into stereo floats and convert its first
// kColdStartSeconds to the card's 48 kHz where the file's rate differs. The cases take turns within each repetition so that a load change
// on the machine touches them alike. Goal: a cold play within 1.25x of the
// floor.
//
//   build/bench/cold_play_bench [repetitions, default 15]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/decode/autocue.h"
#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "virtual_card_rig.h"
#include "audio_fixtures.h"
#include "bench_stats.h"
#include "ffmpeg_floor.h"

namespace {

using namespace keltro;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kPeriod = 480;  // 10 ms at 48000 Hz
constexpr int kSeconds = 240;
constexpr double kHead = 7.0;  // what the playout asks for
constexpr unsigned kCardRate = 48000;

struct Case {
  std::string name;
  std::string path;
  int rate;
  std::map<std::string, std::vector<double>> ms;  // by measure
};

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Rig : bench::VirtualCardRig {

  bool buffer_has_sound() {
    host->clear_captured("card");
    host->render("card", kPeriod);
    for (float s : host->captured("card")) {
      if (s != 0.0f) return true;
    }
    return false;
  }

  // Play to the first buffer with sound, in ms; the cart is stopped after.
  double cold_play(const std::string& path, std::uint64_t duration_ms) {
    const auto start = Clock::now();
    auto played = engine->play("cart", path, duration_ms, kHead, false, -60.0f);
    if (!played || !*played) throw std::runtime_error("play failed: " + (played ? "stopped" : played.error()));
    if (!buffer_has_sound()) throw std::runtime_error("no sound in the first buffer");
    const double ms = since_ms(start);
    engine->stop_all();
    // The refill of the stopped cart ends at its next check, after the piece
    // it is decoding: the next case is timed once it has let go of the
    // players it shares with the engine and the audio thread.
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (engine->players().use_count() > idle_users) {
      if (Clock::now() > limit) throw std::runtime_error("the refill of a stopped cart did not end");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ms;
  }

  // Holders of the players with no cart playing: the engine and its audio thread.
  const long idle_users = engine->players().use_count();
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
  auto& fixtures = bench::AudioFixtures::instance();
  std::vector<Case> cases;
  for (int rate : {44100, 48000}) {
    const std::string k = rate == 44100 ? "44k" : "48k";
    cases.push_back({"MP3 192k " + k, fixtures.file("cold-" + k + ".mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, kSeconds, rate).string(), rate, {}});
    cases.push_back({"FLAC " + k, fixtures.file("cold-" + k + ".flac", {"-c:a", "flac"}, kSeconds, rate).string(), rate, {}});
    cases.push_back({"WAV 16-bit " + k, fixtures.file("cold-" + k + ".wav", {"-c:a", "pcm_s16le"}, kSeconds, rate).string(), rate, {}});
  }
  Rig rig;
  if (rig.engine->output().sample_rate != kCardRate) throw std::runtime_error("the card is not at 48 kHz");
  const double cold_head = kHead;
  std::printf("cold play, 4-minute files, 48 kHz card, head of %.1f s before the first sound, %d repetitions; "
              "load average before: %s\n",
              cold_head, repetitions, bench::load_average().c_str());
  for (int r = -1; r < repetitions; ++r) {  // the first round warms the page cache and is not kept
    for (auto& c : cases) {
      const auto frames = static_cast<std::int64_t>(cold_head * c.rate);
      const auto converted = static_cast<std::int64_t>(audio::kColdStartSeconds * c.rate);
      std::vector<float> floor_out;
      auto start = Clock::now();
      if (bench::ffmpeg_decode_to_rate(c.path, frames, kCardRate, floor_out, converted) <= 0) {
        throw std::runtime_error("floor decode failed");
      }
      const double floor = since_ms(start);
      floor_out = {};
      start = Clock::now();
      auto head = audio::decode_for_play(c.path, cold_head, false, -60.0f);
      if (!head) throw std::runtime_error(head.error());
      const double decoded = since_ms(start);
      head = {};
      const double known = rig.cold_play(c.path, kSeconds * 1000);
      const double unknown = rig.cold_play(c.path, 0);
      if (r < 0) continue;
      c.ms["floor"].push_back(floor);
      c.ms["head"].push_back(decoded);
      c.ms["known"].push_back(known);
      c.ms["unknown"].push_back(unknown);
    }
  }
  for (auto& c : cases) {
    const double floor = bench::median(c.ms["floor"]);
    std::printf("%s\n", c.name.c_str());
    bench::print_figure(c.rate == static_cast<int>(kCardRate) ? "  floor: FFmpeg decode to floats"
                                                               : "  floor: FFmpeg decode, soxr to 48 kHz",
                        c.ms["floor"], "ms");
    bench::print_figure("  head decode (decode_for_play)", c.ms["head"], "ms");
    bench::print_figure("  cold play, duration known", c.ms["known"], "ms");
    bench::print_figure("  cold play, duration unknown", c.ms["unknown"], "ms");
    std::printf("  ratio to floor: head %.2fx, play known %.2fx, play unknown %.2fx\n",
                bench::median(c.ms["head"]) / floor, bench::median(c.ms["known"]) / floor,
                bench::median(c.ms["unknown"]) / floor);
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
