#include <gtest/gtest.h>

#include <filesystem>

#include "app/recording_app.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "support/data_folder.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::app {
namespace {

TEST(SetupApp, RegistersTheFiveStatesWithoutTouchingLibraryOrSoundCard) {
  keltro::test::TempDataFolder data;
  std::filesystem::create_directories(data.dir);
  keltro::test::write_text(data.dir / "library.json", "{ damaged");
  auto host = std::make_shared<audio::VirtualHost>();
  host->add_device(audio::stereo_device("speakers", "Speakers"));
  host->set_default("speakers");

  AppContext context;
  auto app = std::make_shared<test::RecordingApp>();
  context.app = app;
  context.runtime = std::make_shared<Runtime>();
  const BackgroundThreads background = setup_app(context, host);

  ASSERT_NE(context.states.ui, nullptr);
  ASSERT_NE(context.states.state, nullptr);
  ASSERT_NE(context.states.board, nullptr);
  ASSERT_NE(context.states.control, nullptr);
  ASSERT_NE(context.states.audio, nullptr);
  ASSERT_NE(context.states.audio->playout, nullptr);
  ASSERT_NE(context.states.audio->sink, nullptr);
  // Missing settings.json: every section at its defaults.
  EXPECT_EQ(core::current_ui_settings(*context.states.ui), core::UiSettings{});
  // The damaged library is neither read (no flag) nor written; no stream opened.
  EXPECT_FALSE(context.states.state->library_unreadable());
  EXPECT_TRUE(context.states.state->current_selection().empty());
  EXPECT_EQ(host->streams_built("speakers"), 0u);

  // The registered playout plays on the given host, and the cart-status pump
  // reports through the registered sink to the app and the board session.
  const auto tone = data.dir / "tone.wav";
  keltro::test::write_wav(tone, {}, keltro::test::sine_wave(48000, 2, 440.0, 48000));
  ASSERT_TRUE(context.states.audio->playout->cart_play("c1", "L1", tone.string(), 1000, context.states.audio->sink));
  EXPECT_TRUE(keltro::test::eventually([&] { return host->streams_built("speakers") == 1; }));
  EXPECT_TRUE(keltro::test::eventually([&] {
    for (const auto& [name, payload] : app->events()) {
      if (name == "cart-status" && payload.find(R"("cellId":"c1","state":"playing")") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_TRUE(context.states.state->is_card_playing("c1"));
  // By then the pump has made its passes: still nothing written.
  EXPECT_EQ(keltro::test::read_text(data.dir / "library.json"), "{ damaged");
  EXPECT_FALSE(std::filesystem::exists(data.dir / "settings.json"));
  EXPECT_TRUE(context.states.audio->playout->cart_stop("c1", context.states.audio->sink));
  background.stop();
}

}  // namespace
}  // namespace keltro::app
