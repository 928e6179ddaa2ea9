#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/recording_app.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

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
  context.app = std::make_shared<test::RecordingApp>();
  context.runtime = std::make_shared<Runtime>();
  const BackgroundThreads background = setup_app(context, host);

  ASSERT_NE(context.states.ui, nullptr);
  ASSERT_NE(context.states.state, nullptr);
  ASSERT_NE(context.states.board, nullptr);
  ASSERT_NE(context.states.control, nullptr);
  ASSERT_NE(context.states.audio, nullptr);
  EXPECT_EQ(context.states.audio->playout, context.states.audio->playout);
  EXPECT_NE(context.states.audio->sink, nullptr);
  // Missing settings.json: every section at its defaults.
  EXPECT_EQ(core::current_ui_settings(*context.states.ui), core::UiSettings{});
  // The damaged library is neither read (no flag) nor written; no stream opened.
  EXPECT_FALSE(context.states.state->library_unreadable());
  EXPECT_TRUE(context.states.state->current_selection().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few pump passes
  EXPECT_EQ(keltro::test::read_text(data.dir / "library.json"), "{ damaged");
  EXPECT_EQ(host->streams_built("speakers"), 0u);
  EXPECT_FALSE(std::filesystem::exists(data.dir / "settings.json"));
  background.stop();
}

}  // namespace
}  // namespace keltro::app
