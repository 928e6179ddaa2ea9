// The virtual card plays exactly the mix: the reference sequences through a
// real engine on a virtual host that queues like a sound server (a change
// renders the queue again), on the manual clock, so every run is the same.
// The same check on the private sound server is a benchmark
// (bench/pulse_reference_mix_bench.cpp): there a loaded machine decides
// whether a change reaches the server in time.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "support/reference_mix.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

using namespace test;
constexpr std::uint32_t kRate = kMixRate;

TEST(ReferenceMix, TheVirtualCardPlaysExactlyTheMix) {
  for (const Sequence& sequence : reference_sequences()) {
    SCOPED_TRACE(sequence.name);
    test::TempDir dir;
    std::map<std::string, std::string> paths;
    const Signals signals = write_carts(sequence, dir.path(), paths);
    // A 60 ms queue; a change renders it again from 10 ms ahead of the
    // play position, in renders of 2.5 ms.
    auto host = std::make_shared<VirtualHost>(VirtualClock::Manual, kRate / 400);
    host->set_queue({kRate * 60 / 1000, kRate / 100});
    host->add_device(stereo_device("card", "Card"));
    auto engine = AudioEngine::start(host, "virtual:card", 16);
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(preload(**engine, paths));
    // The status pump runs as the device plays.
    auto advance = [&](std::size_t frames) {
      for (std::size_t done = 0; done < frames; done += kRate / 400) {
        host->render("card", kRate / 400);
        (*engine)->status();
      }
    };
    advance(kRate / 10);
    ASSERT_TRUE(perform(
        **engine, sequence, paths, [&](double ms) { advance(static_cast<std::size_t>(ms * kRate / 1000)); },
        [&](const std::string& cart) {
          while ((*engine)->is_loaded(cart)) advance(kRate / 400);
        }));
    while (!(*engine)->holds_no_carts()) advance(kRate / 100);
    advance(kRate / 5);
    const auto recorded = host->captured("card");
    if (auto difference = differs_from_offline_mix(recorded, sequence.ops, signals)) {
      ADD_FAILURE() << sequence.name << ": " << *difference;
    }
  }
}

}  // namespace
}  // namespace keltro::audio
