// The order in which calls start when some of their texts are read off the
// event loop: the live path goes ahead of a text being read, every other
// command keeps its place. Reads are held by gates, so each case is decided
// by conditions, not timing.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge/call.h"
#include "app/bridge/command_intake.h"
#include "app/host/command_host.h"
#include "app/host/event_loop.h"
#include "app/host/loop_hold_failure.h"
#include "support/data_folder.h"

namespace keltro::app {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBig = kLoopReadLimit + 1;
constexpr std::size_t kSmall = 100;

class IntakeRig {
 public:
  IntakeRig(bool pool_takes_work = true)
      : intake_(
            [this](CommandIntake::LoopJob job) {
              loop_.post([this, job = std::move(job)]() mutable {
                job();
                std::lock_guard lock(mutex_);
                ++jobs_back_;
                changed_.notify_all();
              });
            },
            [this](CommandIntake::LoopJob job) { loop_.post([job = std::move(job)]() mutable { job(); }); },
            [this, pool_takes_work](std::move_only_function<void()> job) {
              if (!pool_takes_work) return false;
              std::lock_guard lock(mutex_);
              readers_.emplace_back(std::move(job));
              return true;
            }) {}
  ~IntakeRig() {
    for (auto& gate : gates_) {
      if (gate.second) gate.first.set_value();
    }
    for (auto& reader : readers_) reader.join();
    loop_.drain();
  }

  // A call of `command` whose text is `bytes` long; with `gated`, its read
  // waits until open(gate) (answered: the gate's number).
  int arrive(const std::string& command, std::size_t bytes, bool gated = false) {
    const int number = arrive_on_loop(command, bytes, gated);
    loop_.drain();
    return number;
  }
  // Calls that arrive one after another before the loop's next turn (the
  // lines or messages waiting when the loop comes back).
  void arrive_together(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) arrive_on_loop(command, kSmall, false);
    loop_.drain();
  }
  int arrive_on_loop(const std::string& command, std::size_t bytes, bool gated) {
    std::shared_future<void> gate;
    int number = -1;
    if (gated) {
      gates_.emplace_back(std::promise<void>(), true);
      gate = gates_.back().first.get_future().share();
      number = static_cast<int>(gates_.size()) - 1;
    }
    loop_.post([this, command, bytes, gate] {
      intake_.arrive(bytes, [this, command, gate] {
        if (gate.valid()) gate.wait();
        return CommandIntake::Read{command, [this, command] {
                                     std::lock_guard lock(mutex_);
                                     started_.push_back(command);
                                     changed_.notify_all();
                                   }};
      });
    });
    return number;
  }
  void open(int gate) {
    gates_[static_cast<std::size_t>(gate)].first.set_value();
    gates_[static_cast<std::size_t>(gate)].second = false;
  }
  // Waits until `count` reads have come back to the loop and run there.
  void wait_back(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return jobs_back_ >= count; }));
  }
  std::vector<std::string> started() {
    loop_.drain();
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  int jobs_back_ = 0;
  std::vector<std::pair<std::promise<void>, bool>> gates_;
  std::vector<std::thread> readers_;
  host::EventLoop loop_;
  CommandIntake intake_;
};

using Started = std::vector<std::string>;

TEST(CommandIntakeConcurrency, TheLivePathStartsWhileABigTextIsReadAndEveryOtherCommandKeepsItsPlace) {
  IntakeRig rig;
  const int import = rig.arrive("library_import", kBig, true);
  for (const char* command : {"cart_stop_all", "board_apply", "cart_stop", "board_arm", "cart_fade", "cart_play",
                              "set_list_volume", "save_settings", "board_load"}) {
    rig.arrive(command, kSmall);
  }
  // The import's parse is still held: only the live path has started.
  EXPECT_EQ(rig.started(), (Started{"cart_stop_all", "cart_stop", "cart_fade", "cart_play", "set_list_volume"}));

  rig.open(import);
  rig.wait_back(1);
  EXPECT_EQ(rig.started(), (Started{"cart_stop_all", "cart_stop", "cart_fade", "cart_play", "set_list_volume",
                                    "library_import", "board_apply", "board_arm", "save_settings", "board_load"}));
}

TEST(CommandIntakeConcurrency, BigTextsStartInArrivalOrderWhicheverIsReadFirstAndABigStopGoesAhead) {
  IntakeRig rig;
  const int first = rig.arrive("board_apply", kBig, true);
  const int second = rig.arrive("board_apply", kBig, true);
  const int stop = rig.arrive("cart_stop", kBig, true);
  rig.arrive("board_set_locked", kSmall);

  rig.open(second);
  rig.wait_back(1);
  EXPECT_EQ(rig.started(), Started{});  // read, but behind the first edit
  rig.open(stop);
  rig.wait_back(2);
  EXPECT_EQ(rig.started(), Started{"cart_stop"});
  rig.open(first);
  rig.wait_back(3);
  EXPECT_EQ(rig.started(), (Started{"cart_stop", "board_apply", "board_apply", "board_set_locked"}));
}

// A burst of edits sent before a Stop: each edit starts in a later turn of
// the loop, one a turn, so the Stop that arrived meanwhile starts first; the
// edits and the other commands keep their order among themselves.
TEST(CommandIntakeConcurrency, AStopSentBehindABurstOfEditsStartsFirstAndTheEditsKeepTheirOrder) {
  IntakeRig rig;
  rig.arrive_together({"board_apply", "board_arm", "board_apply", "board_set_locked", "cart_stop_all", "board_load",
                       "cart_play"});
  EXPECT_EQ(rig.started(), (Started{"cart_stop_all", "cart_play", "board_apply", "board_arm", "board_apply",
                                    "board_set_locked", "board_load"}));
  // One arriving alone starts in the next turn.
  rig.arrive("board_apply", kSmall);
  EXPECT_EQ(rig.started().back(), "board_apply");
}

TEST(CommandIntakeConcurrency, ABigTextThePoolDoesNotTakeIsReadOnTheLoopInItsPlace) {
  IntakeRig rig(false);
  rig.arrive("library_import", kBig);
  rig.arrive("board_apply", kSmall);
  rig.wait_back(1);
  EXPECT_EQ(rig.started(), (Started{"library_import", "board_apply"}));
}

// A library text of 9,999 cards, about 8 MB.
std::string big_library_text() {
  nlohmann::json columns = nlohmann::json::array();
  for (int i = 1; i <= 8; ++i) columns.push_back({{"id", "l" + std::to_string(i)}, {"name", "List"}});
  nlohmann::json cards = nlohmann::json::array();
  for (int i = 0; i < 9999; ++i) {
    cards.push_back({{"id", "card-" + std::to_string(i)}, {"label", std::string(700, 'x')},
                     {"column", "l" + std::to_string(1 + i % 8)}, {"artist", ""},
                     {"filePath", "/nowhere/" + std::to_string(i) + ".wav"}, {"durationMs", 1000},
                     {"position", i}});
  }
  return nlohmann::json{{"columns", columns}, {"cards", cards}}.dump();
}

TEST(CommandIntakeConcurrency, AStopSentBehindAnEightMegabyteImportAnswersFirstAndNoParseHoldsTheHostsLoop) {
  keltro::test::TempDataFolder data;
  std::mutex mutex;
  std::vector<nlohmann::json> answers;
  {
    // Every hold of the loop from a line's arrival to the end of its
    // dispatch is timed: an 8 MB parse there fails the test.
    host::CommandHost host(host::timed_options(), [&](std::string_view line) {
      if (!line.starts_with(R"({"id":)")) return;
      std::lock_guard lock(mutex);
      answers.push_back(nlohmann::json::parse(line));
    });
    const std::string text = big_library_text();
    ASSERT_GT(text.size(), 8'000'000u);
    host.submit(nlohmann::json{{"id", 1}, {"cmd", "library_import"}, {"args", {{"text", text}, {"mode", "check"}}}}
                    .dump());
    host.submit(R"({"id":2,"cmd":"cart_stop_all","args":{}})");
    host.submit(R"({"id":3,"cmd":"board_set_locked","args":{"locked":true}})");
    host.finish();
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["id"], 2);
  EXPECT_EQ(answers[0]["ok"], true);
  // The import was read and checked; the lock kept its place behind it.
  for (const auto& answer : answers) EXPECT_EQ(answer["ok"], true) << answer.dump().substr(0, 300);
}

TEST(CommandIntakeConcurrency, AClosedIntakeWaitsForAReadJobHandingItsCallBackAndHandsNoneAfter) {
  // The loop's owner closes the intake before the loop goes: a read job
  // inside post_to_loop then is waited for, and one that ends later drops
  // its call instead of posting to a loop that may be gone.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> posted{0};
  std::atomic<bool> first{true};
  std::vector<std::thread> readers;
  CommandIntake intake(
      [&](CommandIntake::LoopJob) {
        if (first.exchange(false)) {
          entered.set_value();
          released.wait();
        }
        ++posted;
      },
      [](CommandIntake::LoopJob) {},
      [&](std::move_only_function<void()> job) {
        readers.emplace_back(std::move(job));
        return true;
      });
  auto read = [] { return CommandIntake::Read{"board_apply", {}}; };
  intake.arrive(kBig, read);
  entered.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { intake.close(); });
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);  // still posting
  release.set_value();
  closing.get();
  EXPECT_EQ(posted, 1);
  intake.arrive(kBig, read);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(posted, 1);
}

// A whole board goes out shared: the edit's answer carries the same text as
// its "board" event, written after its events; a host that does not take
// shared answers gets the value in one piece.
TEST(BoardTextOut, AnEditsAnswerCarriesItsBoardEventsTextAfterItsEvents) {
  keltro::test::TempDataFolder data;
  std::mutex mutex;
  std::vector<nlohmann::json> lines;
  host::CommandHost host(host::timed_options(), [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.push_back(nlohmann::json::parse(line));
  });
  host.submit(R"({"id":1,"cmd":"board_load","args":{}})");
  host.finish();
  std::string list;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.back()["id"], 1);
    list = lines.back()["value"]["board"]["columns"][0]["id"];
    lines.clear();
  }
  host.submit(nlohmann::json{{"id", 2}, {"cmd", "board_apply"},
                             {"args", {{"op", {{"op", "renameColumn"}, {"id", list}, {"name", "Beds"}}}}}}
                  .dump());
  host.finish();
  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["event"], "board");
  EXPECT_EQ(lines[1]["event"], "selection");
  EXPECT_EQ(lines[2]["id"], 2);
  EXPECT_EQ(lines[2]["value"]["board"], lines[0]["payload"]);
  EXPECT_EQ(lines[2]["value"]["board"]["columns"][0]["name"], "Beds");
  EXPECT_EQ(lines[2]["value"]["ok"], true);
  EXPECT_EQ(lines[2]["value"]["selection"], lines[1]["payload"]);
}

TEST(BoardTextOut, ASharedValueIsJoinedForAWayBackThatDoesNotTakeItsPieces) {
  const core::SharedText shared({std::make_shared<const std::string>("1,"), std::make_shared<const std::string>("2")});
  for (bool takes_pieces : {false, true}) {
    Reply got;
    Call call("board_apply", nlohmann::json::object(), [&](Reply reply) { got = std::move(reply); });
    if (takes_pieces) call.take_shared_answers();
    call.resolve(JsonText{"[", shared, "]"});
    if (takes_pieces) {
      EXPECT_EQ(got.json + got.shared.flat() + got.tail, "[1,2]");
    } else {
      EXPECT_EQ(got.json, "[1,2]");
      EXPECT_FALSE(got.shared);
    }
  }
}

}  // namespace
}  // namespace keltro::app
