// The real window kept busy for minutes: page calls answered long after they
// were made, and the audio-file dialog held open before several files are
// picked, again and again. The program must live through all of it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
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

  std::vector<std::string> expected;
  for (const auto& name : names) expected.push_back((folder / name).string());
  const std::string typed = folder.string() + "/";

  std::unique_ptr<DesktopProgram> child;
  unsigned long window = 0;
  std::size_t reports = 0;
  unsigned long dialog = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (!child || child->wait(0ms)) {
      child = seat.start(shell_program(), {"--page", "/pick.html", "--report-dialogs"});
      window = seat.wait_for_window("Keltro", 120s);
      reports = 0;
      dialog = 0;
      if (window == 0) {
        outcome.failures.push_back("no window: " + child->err());
        return;
      }
    }
    const std::string at = "on attempt " + std::to_string(attempt) + ": ";
    dialog = seat.wait_for_dialog(*child, window, dialog);
    if (dialog == 0) {
      outcome.failures.push_back(at + "no dialog shown with its list loaded");
      return;
    }
    // The user takes a while: 15 to 20 s with the dialog open (the time is
    // what this test is about, not a wait for the dialog).
    std::this_thread::sleep_for(std::chrono::milliseconds(first_hold_ms + (attempt * 1300) % 5000));
    // The folder typed in the location entry, then its list shown whole,
    // every file selected, then Open: each key once the dialog shows what
    // the one before did.
    auto shows = [&](const std::string& what, const std::function<bool(const json&)>& check) {
      if (DesktopSeat::dialog_state(*child, check)) return true;
      if (!child->wait(0ms)) outcome.failures.push_back(at + what + "\n" + child->out());
      return false;
    };
    auto pick = [&]() -> std::optional<json> {
      seat.xdotool({"windowfocus", "--sync", std::to_string(dialog)});
      seat.xdotool({"key", "--clearmodifiers", "ctrl+l"});
      seat.xdotool({"type", "--delay", "15", typed});
      if (!shows("the typed folder is not in the location entry",
                 [&](const json& state) {
                   if (state["location"] != typed || state["location_loaded"] != true) return false;
                   auto offered = state["completions"].get<std::vector<std::string>>();
                   std::ranges::sort(offered);
                   return offered == expected;
                 })) {
        return std::nullopt;
      }
      seat.xdotool({"key", "--clearmodifiers", "Return"});
      if (!shows("the list does not show the folder's files", [&](const json& state) {
            if (!state["files"].is_array()) return false;
            auto files = state["files"].get<std::vector<std::string>>();
            std::ranges::sort(files);
            return state["folder"] == folder.string() && files == expected && state["list_loaded"] == true &&
                   state["busy"] == false;
          })) {
        return std::nullopt;
      }
      seat.xdotool({"key", "--clearmodifiers", "ctrl+a"});
      if (!shows("the files are not selected",
                 [&](const json& state) { return state["selected"] == names.size(); })) {
        return std::nullopt;
      }
      seat.xdotool({"key", "--clearmodifiers", "alt+o"});
      return DesktopSeat::report(*child, 10s, reports);
    };
    auto answer = pick();
    // A deliberate wait for nothing to happen: a program that ends within
    // 2 s of the pick crashed; it is counted and started again.
    if (child->wait(2s)) {
      ++outcome.crashes;
      outcome.failures.push_back("ended with " + std::to_string(*child->wait(0ms)) + ": " +
                                 child->err().substr(child->err().size() > 600 ? child->err().size() - 600 : 0));
      continue;
    }
    if (!answer) {
      outcome.failures.push_back(at + "no answer");
      return;
    }
    ++reports;
    std::vector<std::string> got = answer->value("value", json::array()).get<std::vector<std::string>>();
    std::sort(got.begin(), got.end());
    if (got == expected) {
      ++outcome.picked;
    } else {
      outcome.failures.push_back(at + "picked " + answer->dump());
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
