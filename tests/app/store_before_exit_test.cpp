// The close path's wait for what was answered: a queued store of the audio
// settings held in its write keeps a clean end waiting until it is written,
// within the bound, and one that takes longer is said in the log.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "app/host/command_host.h"
#include "app/setup/store_before_exit.h"
#include "core/testing/log_capture.h"
#include "core/testing/write_gate.h"
#include "playout/audio_settings.h"
#include "support/data_folder.h"

namespace keltro::app {
namespace {

using namespace std::chrono_literals;

TEST(StoreBeforeExit, WaitsForAQueuedWriteAndSaysWhenItCouldNotWithinItsBound) {
  keltro::test::TempDataFolder data;
  core::LogCapture logs;
  host::CommandHost host({}, [](std::string_view) {});
  const AppStates& states = host.states();

  // A remote level's store: answered to its client long before, held here
  // in its write as a slow disk would hold it.
  std::optional<core::WriteGate> gate(std::in_place, "settings.json");
  std::promise<bool> stored;
  states.audio->playout->store_list_volume("L1", 0.5f, states.audio->sink,
                                           [&](core::Result<playout::VolumeResult> done) { stored.set_value(done.has_value()); });
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_FALSE(store_before_exit(states, 50ms));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "quorvalen_keltro_lib",
                            "exit: the audio settings were not all written within 50 ms — the last stored levels or "
                            "devices may not be in settings.json"));

  // Within the bound, the close path ends with the write, not before it.
  auto closing = std::async(std::launch::async, [&] { return store_before_exit(states); });
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  gate.reset();  // opened
  EXPECT_TRUE(closing.get());
  EXPECT_TRUE(stored.get_future().get());
  EXPECT_EQ(playout::load_audio_settings().list_volumes, (std::map<std::string, float>{{"L1", 0.5f}}));
}

}  // namespace
}  // namespace keltro::app
