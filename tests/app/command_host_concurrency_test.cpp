/*
 * Floods one command host with calls from eight threads, then goes through the collected output in
 * the order it was sent. It checks that each id is answered exactly once and that an answer never
 * overtakes the event it belongs to. The output is examined only after the threads are joined and
 * the host is finished and destroyed, so that pass needs no lock.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "app/host/command_host.h"
#include "app/host/loop_hold_failure.h"
#include "support/data_folder.h"

namespace keltro::app {
namespace {

using nlohmann::json;

// Calls of several kinds: sync with and without events, async on the
// blocking pool, unknown names, bad arguments.
std::string mixed_call(std::uint64_t id, std::mt19937& random) {
  // The generator is seeded with the thread's number, so a thread sends the same calls in each run
  // and only the interleaving differs.
  switch (random() % 10) {
    case 0: return fmt::format(R"({{"id":{},"cmd":"app_version"}})", id);
    case 1: return fmt::format(R"({{"id":{},"cmd":"board_set_locked","args":{{"locked":{}}}}})", id, random() % 2 == 0);
    case 2: return fmt::format(R"({{"id":{},"cmd":"board_arm","args":{{"columnId":"x","cardId":"y","force":true}}}})", id);
    case 3: return fmt::format(R"({{"id":{},"cmd":"board_advance","args":{{"cellId":"nope"}}}})", id);
    case 4: return fmt::format(R"({{"id":{},"cmd":"list_import_files"}})", id);
    case 5: return fmt::format(R"({{"id":{},"cmd":"no_such_command"}})", id);
    case 6: return fmt::format(R"({{"id":{},"cmd":"cart_play","args":{{"durationMs":-1}}}})", id);
    case 7: return fmt::format(R"({{"id":{},"cmd":"board_apply","args":{{"op":{{"op":"setColumnCount","count":8}}}}}})", id);
    case 8: return fmt::format(R"({{"id":{},"cmd":"library_import","args":{{"text":"{{}}","mode":"check"}}}})", id);
    default: return fmt::format(R"({{"id":{},"cmd":"probe_audio_file","args":{{"path":"/nowhere"}}}})", id);
  }
}

TEST(CommandHostConcurrency, TenThousandMixedCallsFromEightThreadsAreEachAnsweredOnce) {
  keltro::test::TempDataFolder data;
  std::mutex mutex;
  std::vector<json> lines;
  {
    host::CommandHost host(host::timed_options(host::LoopWatch::kBusyLimit), [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.push_back(json::parse(line));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t));
        // Ids stay distinct across threads because 1250 is below the step of 10000: thread 0 uses
        // 0 to 1249, thread 1 uses 10000 to 11249. Eight times 1250 gives the 10000 answers
        // expected below.
        for (std::uint64_t i = 0; i < 1250; ++i) host.submit(mixed_call(static_cast<std::uint64_t>(t) * 10000 + i, random));
      });
    }
    for (auto& thread : threads) thread.join();
    host.finish();
  }

  std::map<std::uint64_t, int> answers;
  std::size_t locked_events = 0;
  std::size_t locked_answers = 0;
  std::size_t board_events = 0;
  std::size_t board_answers = 0;
  for (const json& line : lines) {
    if (line.contains("event")) {
      if (line["event"] == "locked") ++locked_events;
      if (line["event"] == "board") ++board_events;
      continue;
    }
    // Only a running count is compared: when the n-th edit answer is reached, at least n board
    // events must already have been seen.
    if (line["ok"] == true && line["value"].is_object() && line["value"].contains("moved")) {
      ++board_answers;
      ASSERT_LE(board_answers, board_events) << line.dump();
    }
    ASSERT_TRUE(line["id"].is_number()) << line.dump();
    ++answers[line["id"].get<std::uint64_t>()];
    if (line["ok"] == true && line["value"].is_boolean()) {
      ++locked_answers;
      // Every lock's event has left before its answer.
      ASSERT_LE(locked_answers, locked_events) << line.dump();
    }
  }
  EXPECT_EQ(answers.size(), 10000u);
  for (const auto& [id, count] : answers) ASSERT_EQ(count, 1) << "id " << id;
  EXPECT_EQ(locked_answers, locked_events);
  EXPECT_EQ(board_answers, board_events);
  // Guards against a run that proves nothing: about one call in ten is an edit, so roughly 1000
  // are expected.
  EXPECT_GT(board_answers, 500u);
}

}  // namespace
}  // namespace keltro::app
