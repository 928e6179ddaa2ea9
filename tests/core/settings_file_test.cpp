/*
 * Exercises reading, saving and updating settings.json in a temporary data folder, including
 * damaged and unreadable files and writes that fail or are held. Saves put the given top-level
 * sections into the present content, updates hand the parsed JSON to a callback, and the result
 * goes to a temporary file that is renamed over the old one. From this come the rules tested here:
 * a failed change leaves the previous file, readers get complete content without waiting, and
 * concurrent writers lose no section.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "core/settings/json_file.h"
#include "core/testing/log_capture.h"
#include "core/testing/write_gate.h"
#include "core/settings/settings_file.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

using nlohmann::json;
using test::read_text;
using test::write_text;
namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test, protected test::TempDataFolder {
 protected:
  fs::path file = dir / "settings.json";

  // Writes the file directly, past the settings functions, so that a test can put malformed or
  // oddly formatted text in place.
  void store(const std::string& text) {
    fs::create_directories(dir);
    write_text(file, text);
  }
  // The folder must exist, or the iterator throws. The order of the names is unspecified, so
  // callers rely on the count or on a single entry.
  std::vector<std::string> damaged_copies() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      auto name = entry.path().filename().string();
      if (name.starts_with("settings.json.damaged-")) names.push_back(name);
    }
    return names;
  }
};

TEST_F(SettingsFile, SectionsAreReplacedWholeAndOthersKept) {
  LogCapture capture;
  EXPECT_EQ(read_settings(), json::object());  // missing: empty, silent
  EXPECT_TRUE(capture.records().empty());

  ASSERT_TRUE(save_settings_section({{"audio", {{"a", 1}}}, {"ui", {{"u1", true}, {"u2", false}}}}));
  // The new ui value replaces the old one entirely: u1 and u2 are gone, not merged with v, while
  // audio stays.
  ASSERT_TRUE(save_settings_section({{"ui", {{"v", 1}}}}));
  EXPECT_EQ(read_settings(), json({{"audio", {{"a", 1}}}, {"ui", {{"v", 1}}}}));

  ASSERT_TRUE(save_settings_section({{"udp", 1}, {"remote", {1, 2}}}));
  EXPECT_EQ(read_settings(), json({{"audio", {{"a", 1}}}, {"ui", {{"v", 1}}}, {"udp", 1}, {"remote", {1, 2}}}));

  store("{\"z\":1,   \"a\":{\"y\":[],\"b\":2}}");
  // An empty object changes no section but still rewrites the file, which shows the stored format:
  // sorted keys and two-space indents.
  ASSERT_TRUE(save_settings_section(json::object()));
  EXPECT_EQ(read_text(file), "{\n  \"a\": {\n    \"b\": 2,\n    \"y\": []\n  },\n  \"z\": 1\n}");

  auto refused = save_settings_section(json::array({1}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "save settings: the settings must be a JSON object, not array");
}

TEST_F(SettingsFile, NonObjectContentIsReadAsIsAndReplacedByTheNextSave) {
  store("[1, 2]");
  EXPECT_EQ(read_settings(), json({1, 2}));
  ASSERT_TRUE(save_settings_section({{"ui", {{"x", 1}}}}));
  EXPECT_EQ(read_settings(), json({{"ui", {{"x", 1}}}}));
}

TEST_F(SettingsFile, DamagedFileIsKeptAsideAndTheSaveGoesOn) {
  LogCapture capture;
  store("{\"audio\": {\"volume\": 1},");  // cut short
  EXPECT_EQ(read_settings(), json::object());
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, spdlog::level::warn);
  EXPECT_TRUE(capture.records()[0].message.starts_with("parse " + file.string() + ": "));
  EXPECT_TRUE(capture.records()[0].message.ends_with(" — continuing with defaults"));
  capture.clear();

  ASSERT_TRUE(save_settings_section({{"ui", {{"x", 1}}}}));
  EXPECT_EQ(read_settings(), json({{"ui", {{"x", 1}}}}));
  auto copies = damaged_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0], std::regex(R"(settings\.json\.damaged-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z)")))
      << copies[0];
  EXPECT_EQ(read_text(dir / copies[0]), "{\"audio\": {\"volume\": 1},");
  ASSERT_EQ(capture.records().size(), 2u);  // the warn line, then "saved"
  EXPECT_EQ(capture.records()[0].level, spdlog::level::warn);
  EXPECT_TRUE(capture.records()[0].message.ends_with("kept the damaged file as " + (dir / copies[0]).string()));

  // A second damage in the same millisecond still keeps both copies.
  store("not json");
  // A whole replacement keeps the damaged text aside too, so the total below is one copy from
  // above and two from here.
  ASSERT_TRUE(write_settings({{"audio", 2}}));
  store("also not json");
  ASSERT_TRUE(save_settings_section({{"audio", 3}}));
  EXPECT_EQ(damaged_copies().size(), 3u);
}

TEST_F(SettingsFile, UnreadableFileRefusesTheSave) {
  // A non-empty directory at the file's path makes reading fail whatever the user's rights; its
  // child shows at the end that nothing was removed.
  fs::create_directories(file / "inside");
  LogCapture capture;
  EXPECT_EQ(read_settings(), json::object());
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "keltro_core::config",
                               "read " + file.string() + ": Is a directory — continuing with defaults"));
  const std::string expected = "read " + file.string() + ": Is a directory";
  auto section = save_settings_section({{"ui", 1}});
  ASSERT_FALSE(section);
  EXPECT_EQ(section.error(), expected);
  // Replacing everything is refused with the same error, although none of the old content would be
  // kept.
  auto whole = write_settings({{"ui", 1}});
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), expected);
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(SettingsFile, UpdateChangesUnderTheLockOrWritesNothing) {
  ASSERT_TRUE(save_settings_section({{"audio", {{"volume", 1}}}}));
  ASSERT_TRUE(update_settings([](json& settings) {
    settings["audio"]["volume"] = 2;
    return ok();
  }));
  EXPECT_EQ(read_settings(), json({{"audio", {{"volume", 2}}}}));

  auto before = read_text(file);
  // The callback has already changed its JSON when it fails; the change is dropped and its error
  // comes back unaltered.
  auto refused = update_settings([](json& settings) -> Status {
    settings["audio"] = 9;
    return fail("no");
  });
  EXPECT_EQ(refused, Status(fail("no")));
  auto thrown = update_settings([](json& settings) -> Status {
    settings["audio"] = 9;
    // at() throws for the missing key, so neither branch is reached; the exception must come back
    // as an error, not escape from update_settings.
    return settings.at("missing").get<int>() ? ok() : ok();
  });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("settings change failed: ")) << thrown.error();
  // A save from inside the callback runs on the thread that already holds the lock. It must fail
  // instead of deadlocking, and the callback passes that error on.
  auto nested = update_settings([](json&) { return save_settings_section({{"ui", 1}}); });
  EXPECT_EQ(nested, Status(fail("settings file lock is already held by this thread")));
  EXPECT_EQ(read_text(file), before);
  // The lock still works after a failed change.
  EXPECT_TRUE(save_settings_section({{"ui", 1}}));
}

TEST_F(SettingsFile, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(save_settings_section({{"ui", 1}}));
  fs::create_directories(temporary_path_for(file) / "x");  // the temporary cannot be created
  auto failed = save_settings_section({{"ui", 2}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("create " + temporary_path_for(file).string() + ": ")) << failed.error();
  EXPECT_EQ(read_settings(), json({{"ui", 1}}));
}

TEST_F(SettingsFile, ReadsAnswerTheLastCompleteFileWhileAWriteIsHeld) {
  ASSERT_TRUE(save_settings_section({{"a", 1}}));
  // Held in an optional so that reset() can open the gate in the middle of the test.
  std::optional<WriteGate> gate(std::in_place, "settings.json");
  auto writer = std::async(std::launch::async, [] { return save_settings_section({{"a", 2}}); });
  ASSERT_TRUE(gate->wait_until_held());

  // The new content is flushed and waits for its rename: readers see the
  // last complete file and never wait for the write.
  auto read = std::async(std::launch::async, [] {
    return std::pair(read_settings(), read_settings_section("a").value);
  });
  const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opened before the assertion can return: futures from std::async wait for their threads when
  // destroyed, and these are destroyed before the gate, so a write still held would hang the test.
  if (!answered) gate.reset();
  ASSERT_TRUE(answered) << "a read waited for the held write";
  EXPECT_EQ(read.get(), std::pair(json({{"a", 1}}), std::optional<json>(1)));

  // A read-change-write meanwhile waits for the held write and starts from it.
  auto updater = std::async(std::launch::async, [] {
    return update_settings([](json& settings) {
      // With the held write finished first, a is 2 and b becomes 20; an update that started from
      // the old file would give b = 10.
      settings["b"] = settings["a"].get<int>() * 10;
      return ok();
    });
  });
  EXPECT_EQ(gate->held(), 1u);
  gate.reset();  // opened
  ASSERT_TRUE(writer.get());
  ASSERT_TRUE(updater.get());
  EXPECT_EQ(read_settings(), json({{"a", 2}, {"b", 20}}));
}

TEST_F(SettingsFile, SettingsFileConcurrencyKeepsEverySection) {
  constexpr int kThreads = 8;
  constexpr int kSaves = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes a section of its own, so a save based on stale content would show as
    // another thread's section missing or holding an older number.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kSaves; ++i) {
        Status saved = (i % 2 == 0) ? save_settings_section({{fmt::format("s{}", t), i}})
                                    : update_settings([&](json& s) {
                                        s[fmt::format("s{}", t)] = i;
                                        return ok();
                                      });
        if (!saved) failures.fetch_add(1);
        if (i % 50 == 0) (void)read_settings();  // readers never see a partial file
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  json expected = json::object();
  // The last pass, i = 199, is odd and so goes through update_settings; each section must end with
  // 199.
  for (int t = 0; t < kThreads; ++t) expected[fmt::format("s{}", t)] = kSaves - 1;
  EXPECT_EQ(read_settings(), expected);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace keltro::core
