// Engines used from many threads at once while their streams render in real
// time (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;

// Four workers share one engine, three files and six cart ids for 1.5 s, so the same cart and the
// same preload entry can be hit by two threads together.
TEST(EngineConcurrency, OperationsFromManyThreadsWhileRendering) {
  test::TempDir dir;
  std::vector<std::string> paths;
  for (double seconds : {0.05, 0.5, 3.0}) {  // the long one needs refills
    test::Tone t;
    t.seconds = seconds;
    t.sample_rate = seconds > 1 ? 44100 : 48000;
    paths.push_back((dir / ("t" + std::to_string(paths.size()) + ".wav")).string());
    test::write_tone_wav(paths.back(), t);
  }
  auto host = std::make_shared<VirtualHost>(VirtualClock::RealTime, 256);
  host->add_device(stereo_device("card", "Card"));
  host->set_default("card");
  auto budget = std::make_shared<PreloadBudget>(PreloadLimits{2'000'000, 2});
  auto engine = AudioEngine::start(host, std::nullopt, 4, budget);
  ASSERT_TRUE(engine) << engine.error();

  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      // Seeding with the worker's index repeats each thread's sequence of choices from run to run;
      // only the interleaving varies.
      std::mt19937 random(static_cast<unsigned>(w));
      const auto end = std::chrono::steady_clock::now() + 1500ms;
      while (std::chrono::steady_clock::now() < end) {
        const std::string cart = "cart" + std::to_string(random() % 6);
        const std::string& path = paths[random() % paths.size()];
        switch (random() % 8) {
          case 0:
          case 1: {
            auto played = (*engine)->play(cart, path, 3000, 0.2, false, -40.0f);
            // Six cart ids compete for four player slots, so a refusal for lack of a slot is
            // expected. A play that answers false is accepted as well, since another worker's stop
            // may overtake it.
            if (!played && played.error() != "no player slot available") failed = true;
            break;
          }
          case 2:
            if (!(*engine)->preload(path, 0.2, random() % 2 == 0, -40.0f)) failed = true;
            break;
          case 3: (*engine)->stop(cart); break;
          case 4: (*engine)->fade_out(cart, 50.0f); break;
          case 5: (*engine)->status(); break;
          // Gains run from 0 to 1.98 in steps of 0.02.
          case 6: (*engine)->set_master_gain(static_cast<float>(random() % 100) / 50.0f); break;
          default:
            // One round in 32 on average (1/8 times 1/4) clears every cart; doing it more often
            // would leave little playing beside the other calls.
            if (random() % 4 == 0) (*engine)->stop_all();
            (*engine)->evict_preloads({path});
            break;
        }
      }
    });
  }
  // The workers use the engine, paths and flag by reference, so they must end before the engine is
  // dropped.
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(failed);
  EXPECT_LE(budget->open_decoders(), 2u);
  engine->reset();
  EXPECT_TRUE(test::eventually([&] { return host->open_streams("card") == 0; }, 5s));
}

}  // namespace
}  // namespace keltro::audio
