// While an overwrite import is writing library.json, what is on air goes on:
// stops, fades, stop-all, plays and the status pump answer and report, and
// an edit made meanwhile survives the import.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/bridge/dispatcher.h"
#include "app/recording_app.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "core/settings/data_dir.h"
#include "core/testing/write_gate.h"
#include "support/data_folder.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "support/board_session.h"

namespace keltro::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Events = std::vector<std::pair<std::string, std::string>>;

// The answer of a call and the page's events up to the moment it came.
struct Answered {
  Reply reply;
  Events events_before;
};

class LibraryWriteConcurrency : public ::testing::Test {
 protected:
  LibraryWriteConcurrency() {
    keltro::test::write_tone_wav(tone, keltro::test::Tone{.seconds = 5.0});
    host->add_device(audio::stereo_device("speakers", "Speakers"));
    host->set_default("speakers");
    context->app = app;
    context->runtime = std::make_shared<Runtime>();
    background.emplace(setup_app(*context, host));
  }
  ~LibraryWriteConcurrency() override { background->stop(); }

  // Lists A (a1 auto-next, a2), B (b1) and C (c1 auto-next, c2), all on the tone.
  json library(const std::string& name_of_b) const {
    json value = {{"columns", json::array({{{"id", "A"}, {"name", "Jingles"}},
                                           {{"id", "B"}, {"name", name_of_b}},
                                           {{"id", "C"}, {"name", "Liners"}}})},
                  {"cards", json::array()}};
    auto add = [&](const char* id, const char* list, double position, bool auto_next) {
      json card = {{"id", id},       {"label", id},           {"column", list}, {"filePath", tone.string()},
                   {"durationMs", 5000}, {"position", position}};
      if (auto_next) card["autoNext"] = true;
      value["cards"].push_back(card);
    };
    add("a1", "A", 1000, true);
    add("a2", "A", 2000, false);
    add("b1", "B", 1000, false);
    add("c1", "C", 1000, true);
    add("c2", "C", 2000, false);
    return value;
  }

  // Makes the call and waits for its answer. A call that waits for the held
  // write gets none; after 20 s the gate is opened so that the test ends,
  // and the call counts as unanswered. The import itself waits without limit.
  std::optional<Answered> answer(const std::string& name, json args = json::object(), bool bounded = true) {
    std::mutex mutex;
    std::condition_variable came;
    std::optional<Answered> got;
    invoke_command(context, Call(name, std::move(args), [&](Reply reply) {
                     Events events = app->events();
                     std::lock_guard lock(mutex);
                     got = Answered{std::move(reply), std::move(events)};
                     came.notify_all();
                   }));
    std::unique_lock lock(mutex);
    if (!bounded || came.wait_for(lock, 20s, [&] { return got.has_value(); })) {
      came.wait(lock, [&] { return got.has_value(); });
      return got;
    }
    lock.unlock();
    if (gate) gate->open();
    lock.lock();
    came.wait(lock, [&] { return got.has_value(); });
    return std::nullopt;
  }

  // Where the event first occurs in the list, or npos.
  static std::size_t position_of(const Events& events, const std::string& name, const json& payload) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].first == name && json::parse(events[i].second) == payload) return i;
    }
    return std::string::npos;
  }
  static json stopped(const std::string& cell) {
    return {{"cellId", cell}, {"state", "stopped"}, {"positionMs", 0}, {"durationMs", 0},
            {"levelL", -125.0}, {"levelR", -125.0}};
  }
  // Where the first "stopped" status of the cart is among the events, or npos.
  std::size_t first_stopped(const std::string& cell) {
    const Events events = app->events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].first != "cart-status") continue;
      json status = json::parse(events[i].second);
      if (status["cellId"] == cell && status["state"] == "stopped") return i;
    }
    return std::string::npos;
  }
  json play_args(const std::string& cell, const std::string& list) const {
    return {{"cellId", cell}, {"columnId", list}, {"filePath", tone.string()}, {"durationMs", 5000}};
  }

  keltro::test::TempDataFolder data;
  keltro::test::TempDir files;
  std::filesystem::path tone = files / "tone.wav";
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>();
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  std::shared_ptr<AppContext> context = std::make_shared<AppContext>();
  std::optional<BackgroundThreads> background;
  std::optional<core::WriteGate> gate;
};

TEST_F(LibraryWriteConcurrency, WhatIsOnAirAnswersAndReportsWhileLibraryJsonIsWritten) {
  std::filesystem::create_directories(core::library_file_path().parent_path());
  keltro::test::write_text(core::library_file_path(), library("Beds").dump());
  ASSERT_TRUE(answer("board_load"));
  for (auto [cell, list] : {std::pair{"a1", "A"}, {"b1", "B"}, {"c1", "C"}}) {
    auto played = answer("cart_play", play_args(cell, list));
    ASSERT_TRUE(played && played->reply.ok) << cell;
  }
  ASSERT_TRUE(keltro::test::eventually([&] { return keltro::test::cards_on_air(*context->states.state).size() == 3; }));

  // The import stops inside its write of library.json, after the backup,
  // holding the library write lock.
  gate.emplace("library.json");
  std::optional<Answered> imported;
  std::thread importer([&] {
    imported = answer("library_import", {{"text", library("Beds 2").dump()}, {"mode", "overwrite"}}, false);
  });
  // On every way out, the held write is let go and the import ends.
  struct EndImport {
    std::optional<core::WriteGate>& gate;
    std::thread& importer;
    ~EndImport() {
      gate->open();
      if (importer.joinable()) importer.join();
    }
  } end_import{gate, importer};
  ASSERT_TRUE(gate->wait_until_held());

  // A fade: the pump reports the faded cart's end, the auto-next selection first.
  auto faded = answer("cart_fade", {{"cellId", "a1"}, {"rampDbPerSec", 50}});
  ASSERT_TRUE(faded) << "cart_fade waited for the write";
  EXPECT_EQ(faded->reply.json, "null");
  host->render("speakers", 48000 * 2);
  ASSERT_TRUE(keltro::test::eventually([&] { return first_stopped("a1") != std::string::npos; }, 20s))
      << "the status pump waited for the write";
  EXPECT_LT(position_of(app->events(), "selection", json{{"A", "a2"}, {"B", "b1"}, {"C", "c1"}}), first_stopped("a1"));

  auto stop = answer("cart_stop", {{"cellId", "b1"}});
  ASSERT_TRUE(stop) << "cart_stop waited for the write";
  EXPECT_EQ(stop->reply.json, "null");
  EXPECT_NE(position_of(stop->events_before, "cart-status", stopped("b1")), std::string::npos);

  auto all = answer("cart_stop_all");
  ASSERT_TRUE(all) << "cart_stop_all waited for the write";
  EXPECT_EQ(all->reply.json, "null");
  const std::size_t c1_stopped = position_of(all->events_before, "cart-status", stopped("c1"));
  const std::size_t c2_armed = position_of(all->events_before, "selection", json{{"A", "a2"}, {"B", "b1"}, {"C", "c2"}});
  ASSERT_NE(c1_stopped, std::string::npos);
  EXPECT_LT(c2_armed, c1_stopped);

  auto replay = answer("cart_play", play_args("b1", "B"));
  ASSERT_TRUE(replay && replay->reply.ok) << "cart_play waited for the write";
  auto edit = answer("board_apply", {{"op", {{"op", "renameColumn"}, {"id", "C"}, {"name", "Edited"}}}});
  ASSERT_TRUE(edit && edit->reply.ok) << "board_apply waited for the write";

  // Everything above happened with the import still held inside its write.
  EXPECT_EQ(gate->held(), 1u);
  gate->open();
  importer.join();
  ASSERT_TRUE(imported && imported->reply.ok) << (imported ? imported->reply.json : "no answer");
  EXPECT_EQ(json::parse(imported->reply.json)["stopped"], json::array());

  // The import's board carries the edit made meanwhile, and keeps the
  // selections that auto-next made.
  const auto board = keltro::test::board_copy(*context->states.state);
  ASSERT_TRUE(board);
  EXPECT_EQ(board->columns[1].name, "Beds 2");
  EXPECT_EQ(board->columns[2].name, "Edited");
  EXPECT_EQ(context->states.state->current_selection(), (core::Selection{{"A", "a2"}, {"B", "b1"}, {"C", "c2"}}));
  // The saver writes it once the import is done.
  ASSERT_TRUE(context->states.state->flush_library_save(10s));
  const json on_disk = json::parse(keltro::test::read_text(core::library_file_path()));
  EXPECT_EQ(on_disk["columns"][1]["name"], "Beds 2");
  EXPECT_EQ(on_disk["columns"][2]["name"], "Edited");
}

}  // namespace
}  // namespace keltro::app
