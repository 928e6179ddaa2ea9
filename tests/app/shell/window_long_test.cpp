// The real window kept busy for minutes: page calls answered long after they
// were made, and the audio-file dialog held open before several files are
// picked, again and again. The program must live through all of it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/desktop_seat.h"

namespace keltro::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// The shell under test; KELTRO_TEST_SHELL_UNDER_TEST names another build of
// it (to count the crashes of an older one).
std::string shell_program() {
  const char* other = std::getenv("KELTRO_TEST_SHELL_UNDER_TEST");
  return other != nullptr ? other : KELTRO_TEST_SHELL;
}

// A call answered after the web view has long been idle (no page message in
// between), many times in one run: every answer arrives whole and the
// program stays up.
TEST(ShellLongRun, CallsAnsweredAfterLongSilenceArriveWhole) {
  constexpr int kRounds = 3;
  DesktopSeat seat;
  auto child = seat.start(shell_program(), {"--page", "/late.html"});
  for (int round = 0; round < kRounds; ++round) {
    auto seen = DesktopSeat::report(*child, 120s, static_cast<std::size_t>(round));
    ASSERT_TRUE(seen) << "round " << round << ", program "
                      << (child->wait(0ms) ? "ended: " + std::to_string(*child->wait(0ms)) : "still runs")
                      << "\n" << child->err();
    EXPECT_EQ((*seen)["round"], round);
    EXPECT_EQ((*seen)["wrong"], 0) << "answers that did not arrive whole";
  }
  EXPECT_EQ(child->wait(0ms), std::nullopt) << child->err();
}

// One desktop that opens the audio-file dialog, holds it open, then picks
// every file of a folder; a program that ended is counted and started again.
struct PickOutcome {
  int picked = 0;
  int crashes = 0;
  std::vector<std::string> failures;
};

void pick_through_long_dialogs(int tries, int first_hold_ms, PickOutcome& outcome) {
  DesktopSeat seat;
  fs::path folder = seat.home() / "audio";
  fs::create_directories(folder);
  std::vector<std::string> names = {"one.wav", "three.flac", "two.mp3"};
  for (const auto& name : names) write_text(folder / name, "not really audio");

  std::unique_ptr<DesktopProgram> child;
  unsigned long window = 0;
  std::size_t reports = 0;
  // Keys sent while the file list is still loading can select fewer files
  // than asked on a loaded machine (the dialog answers what it had): such a
  // pick is answered but does not count, and another one is made.
  constexpr int kSpareAttempts = 3;
  for (int attempt = 0; outcome.picked < tries && attempt < tries + kSpareAttempts; ++attempt) {
    if (!child || child->wait(0ms)) {
      child = seat.start(shell_program(), {"--page", "/pick.html"});
      window = seat.wait_for_window("Keltro", 120s);
      reports = 0;
      if (window == 0) {
        outcome.failures.push_back("no window: " + child->err());
        return;
      }
    }
    unsigned long dialog = seat.wait_for_dialog(window);
    if (dialog == 0) {
      outcome.failures.push_back("no dialog on attempt " + std::to_string(attempt));
      continue;
    }
    // The user takes a while: 15 to 20 s with the dialog open.
    std::this_thread::sleep_for(std::chrono::milliseconds(first_hold_ms + (attempt * 1300) % 5000));
    std::optional<json> answer;
    // Keys can reach a dialog still settling on a loaded machine: try again
    // until it answers.
    for (int round = 0; round < 4 && !answer && !child->wait(0ms); ++round) {
      auto id = std::to_string(dialog);
      seat.xdotool({"windowfocus", "--sync", id});
      seat.xdotool({"key", "--clearmodifiers", "ctrl+l"});
      seat.xdotool({"type", "--delay", "15", folder.string() + "/"});
      std::this_thread::sleep_for(600ms);  // the file list follows the typed folder
      seat.xdotool({"key", "--clearmodifiers", "Return"});
      // The list shows the folder and takes the keys: every file, then Open.
      std::this_thread::sleep_for(600ms);
      seat.xdotool({"key", "--clearmodifiers", "ctrl+a"});
      seat.xdotool({"key", "--clearmodifiers", "alt+o"});
      answer = DesktopSeat::report(*child, 4s, reports);
    }
    if (child->wait(2s)) {
      ++outcome.crashes;
      outcome.failures.push_back("ended with " + std::to_string(*child->wait(0ms)) + ": " +
                                 child->err().substr(child->err().size() > 600 ? child->err().size() - 600 : 0));
      continue;
    }
    if (!answer) {
      outcome.failures.push_back("no answer on attempt " + std::to_string(attempt));
      return;
    }
    ++reports;
    std::vector<std::string> expected;
    for (const auto& name : names) expected.push_back((folder / name).string());
    auto value = (*answer).value("value", json::array());
    std::vector<std::string> got = value.get<std::vector<std::string>>();
    std::sort(got.begin(), got.end());
    const bool from_folder = !got.empty() && std::ranges::includes(expected, got);
    if (got == expected) {
      ++outcome.picked;
    } else if (!from_folder) {
      outcome.failures.push_back("picked " + answer->dump());
    }
  }
}

// 20 picks of several files through the real dialog, each held open 15-20 s,
// on four desktops at once: no crash, every pick answered with the files.
TEST(ShellLongRun, SeveralFilesPickedThroughADialogHeldOpenLong) {
  constexpr int kSeats = 4;
  constexpr int kTriesEach = 5;
  std::vector<PickOutcome> outcomes(kSeats);
  std::vector<std::thread> seats;
  for (int i = 0; i < kSeats; ++i) {
    seats.emplace_back([&, i] { pick_through_long_dialogs(kTriesEach, 15000 + i * 400, outcomes[i]); });
  }
  for (auto& seat : seats) seat.join();
  int picked = 0;
  int crashes = 0;
  for (const auto& outcome : outcomes) {
    picked += outcome.picked;
    crashes += outcome.crashes;
    for (const auto& failure : outcome.failures) ADD_FAILURE() << failure;
  }
  std::printf("long-dialog picks: %d of %d, crashes: %d\n", picked, kSeats * kTriesEach, crashes);
  EXPECT_EQ(crashes, 0);
  EXPECT_EQ(picked, kSeats * kTriesEach);
}

}  // namespace
}  // namespace keltro::test
