// The window-state file: written and read back, other windows' records kept,
// damaged or partial records ignored.
#include <gtest/gtest.h>

#include "app/shell/window/window_state.h"
#include "support/temp_dir.h"

namespace keltro::shell {
namespace {

// Drives the window-state functions directly, without opening a window: the path is worked out
// from environment variables, and records are saved to and loaded from files in a temporary
// folder. One file holds a record for each window label, and a load that finds no usable record
// answers empty.
TEST(WindowStateFile, LivesInTheConfigurationFolder) {
  test::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(window_state_path("ch.x.app"), "/cfg/ch.x.app/.window-state.json");
  // A relative XDG_CONFIG_HOME counts as not set, so the path falls back to .config under HOME.
  test::ScopedEnv no_config("XDG_CONFIG_HOME", "relative");
  test::ScopedEnv home("HOME", "/home/me");
  EXPECT_EQ(window_state_path("ch.x.app"), "/home/me/.config/ch.x.app/.window-state.json");
}

TEST(WindowStateFile, RoundTripKeepsOtherWindows) {
  test::TempDir dir;
  // The folder sub is not created here, so the first save has to make it.
  auto file = dir / "sub" / ".window-state.json";
  WindowState state{1500, 900, 30, 40, 10, 20, true, true, true, false};
  // Saved first, so a later save of "main" that wrote only its own record would lose this one.
  ASSERT_TRUE(save_window_state(file, "other", WindowState{1300, 810, 0, 0, 0, 0, false, false, true, true}));
  ASSERT_TRUE(save_window_state(file, "main", state));
  auto read = load_window_state(file, "main");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 1500);
  EXPECT_EQ(read->height, 900);
  EXPECT_EQ(read->x, 30);
  EXPECT_EQ(read->prev_y, 20);
  EXPECT_TRUE(read->maximized);
  EXPECT_FALSE(read->fullscreen);
  EXPECT_TRUE(load_window_state(file, "other")->fullscreen);
  EXPECT_NE(test::read_text(file).find("\"decorated\": true"), std::string::npos);
}

TEST(WindowStateFile, DamagedOrPartialRecordsAreIgnored) {
  test::TempDir dir;
  auto file = dir / ".window-state.json";
  EXPECT_FALSE(load_window_state(file, "main"));
  // In turn: broken JSON, a root that is no object, a record that is no object, a missing width, a
  // negative width, and one beyond 32 bits.
  for (const char* text : {"{", "[]", R"({"main": 3})", R"({"main": {"height": 800}})",
                           R"({"main": {"width": -5, "height": 800}})",
                           R"({"main": {"width": 1e12, "height": 800}})"}) {
    test::write_text(file, text);
    EXPECT_FALSE(load_window_state(file, "main")) << text;
  }
  // With a valid size the record is kept; only the unusable flag falls back, to false, and the
  // absent "decorated" to true.
  test::write_text(file, R"({"main": {"width": 1400, "height": 850, "maximized": "yes"}})");
  auto partial = load_window_state(file, "main");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->maximized);
  EXPECT_TRUE(partial->decorated);
  // A damaged file is replaced by a whole one on the next save.
  test::write_text(file, "{");
  ASSERT_TRUE(save_window_state(file, "main", WindowState{1280, 800}));
  EXPECT_TRUE(load_window_state(file, "main"));
}

}  // namespace
}  // namespace keltro::shell
