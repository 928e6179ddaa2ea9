// Library replacement against a real playout on a virtual sound host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/board/board_session.h"
#include "core/board/save_requests.h"
#include "playout/library_replace.h"
#include "playout_fixture.h"

namespace keltro::playout {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LibraryReplacePlayout : public testing::PlayoutTest {
 protected:
  void SetUp() override {
    PlayoutTest::SetUp();
    auto [sender, receiver] = core::save_request_channel();
    // Kept as a member so that the receiving half lives as long as the session that holds the
    // sender.
    receiver_ = std::make_unique<core::SaveRequestReceiver>(std::move(receiver));
    session_ = core::session_new(std::move(sender));
    jingle_ = tone_file("jingle.wav", {.seconds = 2.0});
    bed_ = tone_file("bed.wav", {.seconds = 2.0});
  }

  // The argument is the list of the bed and nothing else varies, so two calls differ at most in
  // where b1 belongs.
  nlohmann::json library(const std::string& bed_list) {
    return {{"columns", {{{"id", "a"}, {"name", "Jingles"}}, {{"id", "b"}, {"name", "Beds"}}}},
            {"cards",
             {{{"id", "j1"}, {"column", "a"}, {"filePath", jingle_}, {"label", "Jingle"}, {"durationMs", 2000}},
              {{"id", "b1"}, {"column", bed_list}, {"filePath", bed_}, {"label", "Bed"}, {"durationMs", 2000}}}}};
  }

  std::expected<ReplaceSummary, ReplaceError> replace(const nlohmann::json& value) {
    return replace_library(*session_, *state, nullptr, events.sink(), value, "an import");
  }

  std::unique_ptr<core::SaveRequestReceiver> receiver_;
  std::shared_ptr<core::BoardSession> session_;
  std::string jingle_;
  std::string bed_;
};

TEST_F(LibraryReplacePlayout, ChangedCartsStopAndUnchangedOnesPlayOn) {
  ASSERT_TRUE(replace(library("b")));
  ASSERT_EQ(test::error_text(state->cart_play("j1", "a", jingle_, 2000, events.sink())), "");
  ASSERT_EQ(test::error_text(state->cart_play("b1", "b", bed_, 2000, events.sink())), "");
  // The playout was started directly, so the session's playing marks are set by hand here; the
  // replacement has to clear the one for b1 and leave the one for j1.
  session_->mark_card_playing("j1");
  session_->mark_card_playing("b1");

  // Replacing with an equal library must not interrupt anything on air.
  auto same = replace(library("b"));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->stopped.empty());
  EXPECT_EQ(events.stopped("b1"), 0u);

  auto moved = replace(library("a"));  // the bed moves to the jingles' list
  ASSERT_TRUE(moved);
  // File, label and length of b1 are the same as before; the other list alone makes it a changed
  // cart.
  EXPECT_EQ(moved->stopped, std::vector<std::string>{"b1"});
  EXPECT_EQ(events.stopped("b1"), 1u);
  EXPECT_EQ(events.stopped("j1"), 0u);
  EXPECT_TRUE(state->is_cart_busy("j1"));
  EXPECT_FALSE(state->is_cart_busy("b1"));
  EXPECT_TRUE(session_->is_card_playing("j1"));
  EXPECT_FALSE(session_->is_card_playing("b1"));
}

}  // namespace
}  // namespace keltro::playout
